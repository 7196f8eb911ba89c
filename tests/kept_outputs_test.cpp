/*
 * Checks how the outputs held now and those carried over from earlier notes become one list of
 * kept outputs. Tables of inputs and expected results cover the merge and the reading of a kept
 * name back into a server or card place. The last test drives the reports in sequence and records
 * what reaches its two callbacks, where the order of calls decides each expected list.
 */
#include "keeper/kept_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Outputs = std::vector<SavedOutput>;

TEST(KeptOutputs, HeldInKeptNamesThenCarriedNotHeld)
{
    struct Case {
        const char* name;
        Outputs held, carried, kept;
    };
    // Names are compared in their kept form, with the card's mixer fixed at hw:1 below. A held
    // "card" thus becomes "card:hw:1" and displaces a carried entry of that name, but not
    // "card:hw:0". Among carried duplicates the first wins: {1} stays, {2} goes.
    const Case cases[] = {
        {"nothing out", {}, {}, {}},
        {"a server's output keeps its name", {{"server:speakers", {30000, 20000}}}, {},
         {{"server:speakers", {30000, 20000}}}},
        {"the card goes by its mixer", {{"card", {7000}}}, {}, {{"card:hw:1", {7000}}}},
        {"carried alone", {}, {{"server:unplugged", {5000}}}, {{"server:unplugged", {5000}}}},
        {"carried after held", {{"server:speakers", {1}}}, {{"server:unplugged", {5000}}},
         {{"server:speakers", {1}}, {"server:unplugged", {5000}}}},
        {"held again: the held levels stand, the carried go", {{"server:speakers", {30000}}},
         {{"server:speakers", {5000}}}, {{"server:speakers", {30000}}}},
        {"the card held again under its kept name", {{"card", {30000}}}, {{"card:hw:1", {5000}}},
         {{"card:hw:1", {30000}}}},
        {"another card's mixer is another output", {{"card", {30000}}}, {{"card:hw:0", {5000}}},
         {{"card:hw:1", {30000}}, {"card:hw:0", {5000}}}},
        {"a name twice among the carried is kept once", {}, {{"server:a", {1}}, {"server:a", {2}}},
         {{"server:a", {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeptOutputs(c.held, c.carried, "hw:1"), c.kept);
    }
}

TEST(KeptOutputs, AKeptNameSaysWhatToOpen)
{
    using Kind = KeptOutputPlace::Kind;
    struct Case {
        std::string kept;
        KeptOutputPlace place;
    };
    // Only the first colon separates kind from name, so "card:hw:1" opens "hw:1". A name without
    // either prefix gives the default place.
    const Case cases[] = {
        {"server:speakers", {Kind::Server, "speakers"}},
        {"server:a name with spaces", {Kind::Server, "a name with spaces"}},
        {"card:hw:1", {Kind::Card, "hw:1"}},
        {"card:default", {Kind::Card, "default"}},
        {"card", {}},  // the device's name, never a kept one
        {"speakers", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(PlaceOfKeptOutput(c.kept), c.place);
    }
    // What the window holds is found again by its kept name.
    EXPECT_EQ(PlaceOfKeptOutput(KeptOutputName("card", "hw:2")), (KeptOutputPlace{Kind::Card, "hw:2"}));
    // The mixer name plays no part for a server output.
    EXPECT_EQ(PlaceOfKeptOutput(KeptOutputName("server:x", "hw:2")), (KeptOutputPlace{Kind::Server, "x"}));
}

// Each report tells the keeper everything out now, whoever reported it.
TEST(KeeperReports, EveryReportTellsAllThatIsOut)
{
    // Declared before the reports, whose callbacks refer to them.
    std::vector<Outputs> told, stoodDown;
    KeeperReports reports(
        "hw:1", [&](const Outputs& o) { told.push_back(o); }, [&](const Outputs& o) { stoodDown.push_back(o); });

    reports.Carried({{"server:unplugged", {5000}}});
    reports.Held({{"card", {30000}}});
    // Each call replaces its own list and leaves the other: the card is named again here, while
    // the unplugged output stays until the empty Carried.
    reports.Held({{"card", {30000}}, {"server:speakers", {1}}});
    reports.Carried({});
    const SavedOutput card{"card:hw:1", {30000}}, speakers{"server:speakers", {1}},
        unplugged{"server:unplugged", {5000}};
    EXPECT_EQ(told, (std::vector<Outputs>{{unplugged}, {card, unplugged}, {card, speakers, unplugged}, {card, speakers}}));
    EXPECT_TRUE(stoodDown.empty());

    // Standing down, the note keeps what the window could not put back and
    // what was carried.
    reports.Carried({unplugged});
    // This list replaces the held one, so the card drops out of the result.
    reports.StandDown({{"server:speakers", {1}}});
    EXPECT_EQ(stoodDown, (std::vector<Outputs>{{speakers, unplugged}}));
}

} // namespace
