#include "guard/output_level_guard.h"
#include "mixer/audio_mixer.h"
#include "mixer/level_scale.h"

#include "fakes/memory_mixer_device.h"
#include "fakes/moving_mixer_device.h"

#include <gtest/gtest.h>

namespace {

using Values = std::vector<std::int32_t>;

MixerControl Volume(int id, std::uint32_t flags = 0) { return {id, ControlKind::Volume, flags, std::nullopt}; }
MixerControl Mute(int id, std::uint32_t flags = 0) { return {id, ControlKind::Mute, flags, std::nullopt}; }

// Master line: volume 1, mute 2. First source line: volume 11, mute 12.
std::unique_ptr<MemoryMixerDevice> StereoDevice()
{
    auto device = std::make_unique<MemoryMixerDevice>();
    device->layout = {{{100, 2, {Volume(1), Mute(2)}}, {{101, 2, {Volume(11), Mute(12)}}}}};
    device->values = {{1, {30000, 20000}}, {2, {1}}, {11, {40000, 40000}}, {12, {0}}};
    return device;
}

struct Rig {
    explicit Rig(std::unique_ptr<MemoryMixerDevice> d) : device(d.get()), mixer(std::move(d)), guard(mixer) {}
    MemoryMixerDevice* device;
    TAudioMixer mixer;
    OutputLevelGuard guard;
};

TEST(OutputLevelGuard, SavesForcesHoldsAndRestores)
{
    Rig rig(StereoDevice());
    MemoryMixerDevice& d = *rig.device;

    rig.guard.Start();
    EXPECT_EQ(rig.guard.SavedMasterLevels, (Values{30000, 20000}));
    EXPECT_EQ(rig.guard.SavedLineLevels, (Values{40000, 40000}));
    EXPECT_EQ(d.values[1], (Values{65000, 65000}));
    EXPECT_EQ(d.values[2], (Values{0, 0}));
    EXPECT_EQ(d.values[11], (Values{65000, 65000}));

    // Idle and untouched: a tick reads and writes nothing.
    d.writes.clear();
    rig.guard.Check();
    EXPECT_TRUE(d.writes.empty());

    // The user shifts the balance, lowers a line, mutes: one tick corrects
    // all, always with both levels and mute off.
    for (const auto& [control, value] : {std::pair{1, Values{65000, 64999}}, std::pair{11, Values{100, 100}},
                                          std::pair{12, Values{1, 1}}, std::pair{2, Values{1, 1}}}) {
        d.values[control] = value;
        d.writes.clear();
        rig.guard.Check();
        EXPECT_EQ(d.values[1], (Values{65000, 65000}));
        EXPECT_EQ(d.values[11], (Values{65000, 65000}));
        EXPECT_EQ(d.values[2][0] + d.values[12][0], 0);
        EXPECT_EQ(d.writes.size(), 2u) << "volume and mute of the one line that drifted";
    }

    // Close: the levels found at start, mute off though the master was muted.
    d.values[1] = {5, 5};
    rig.guard.Restore();
    EXPECT_EQ(d.values[1], (Values{30000, 20000}));
    EXPECT_EQ(d.values[2], (Values{0, 0}));
    EXPECT_EQ(d.values[11], (Values{40000, 40000}));
}

TEST(OutputLevelGuard, MasterIsReadAndWrittenBeforeTheSourceLine)
{
    Rig rig(StereoDevice());
    rig.guard.Start();
    ASSERT_EQ(rig.device->writes.size(), 4u);
    EXPECT_EQ(rig.device->writes[0].controlId, 1);
    EXPECT_EQ(rig.device->writes[2].controlId, 11);
}

// One row per kind of line the first source line can be. Each is run
// through start, a tick after the user changed nothing, and close.
TEST(OutputLevelGuard, LineKinds)
{
    struct Case {
        const char* name;
        MixerLine source;
        std::map<int, Values> values;
        std::vector<int> unreadable;
        Values saved;
        int writesPerTick;                   // to the source line's controls
        std::vector<MemoryMixerDevice::Write> restoreWrites;
    };
    const Case cases[] = {
        {"mono line", {101, 1, {Volume(11), Mute(12)}}, {{11, {7000}}, {12, {0}}}, {}, {7000}, 0,
         {{11, {7000}}, {12, {0}}}},
        {"uniform volume", {101, 2, {Volume(11, ControlUniform), Mute(12)}}, {{11, {7000}}, {12, {0}}}, {},
         {7000}, 0, {{11, {7000}}, {12, {0, 0}}}},
        {"no volume control", {101, 2, {Mute(12)}}, {{12, {0}}}, {}, {}, 1, {{12, {0, 0}}}},
        {"no mute control", {101, 2, {Volume(11)}}, {{11, {7000, 8000}}}, {}, {7000, 8000}, 0,
         {{11, {7000, 8000}}}},
        {"multiple-flagged controls first", {101, 2, {Volume(10, ControlMultiple), Mute(9, ControlMultiple), Volume(11), Mute(12)}},
         {{10, {1, 1}}, {9, {1, 1}}, {11, {7000, 8000}}, {12, {0}}}, {}, {7000, 8000}, 0,
         {{11, {7000, 8000}}, {12, {0, 0}}}},
        {"unreadable volume first", {101, 2, {Volume(10), Volume(11), Mute(12)}},
         {{11, {7000, 8000}}, {12, {0}}}, {10}, {7000, 8000}, 2,
         // reads pass over control 10, writes take the first volume control
         {{10, {7000, 8000}}, {12, {0, 0}}}},
        {"disabled controls", {101, 2, {Volume(11, ControlDisabled), Mute(12, ControlDisabled)}},
         {{11, {7000, 8000}}, {12, {1}}}, {}, {7000, 8000}, 0, {{11, {7000, 8000}}, {12, {0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_unique<MemoryMixerDevice>();
        device->layout = {{{100, 2, {Volume(1), Mute(2)}}, {c.source}}};
        device->values = c.values;
        device->values[1] = {65000, 65000};
        device->values[2] = {0};
        device->unreadable = c.unreadable;
        Rig rig(std::move(device));

        rig.guard.Start();
        EXPECT_EQ(rig.guard.SavedLineLevels, c.saved);

        rig.device->writes.clear();
        rig.guard.Check();
        rig.guard.Check();
        EXPECT_EQ(static_cast<int>(rig.device->writes.size()), 2 * c.writesPerTick);

        rig.device->writes.clear();
        rig.guard.Restore();
        std::vector<MemoryMixerDevice::Write> sourceWrites;
        for (const auto& w : rig.device->writes)
            if (w.controlId > 2)
                sourceWrites.push_back(w);
        ASSERT_EQ(sourceWrites.size(), c.restoreWrites.size());
        for (std::size_t i = 0; i < sourceWrites.size(); ++i) {
            EXPECT_EQ(sourceWrites[i].controlId, c.restoreWrites[i].controlId);
            EXPECT_EQ(sourceWrites[i].values, c.restoreWrites[i].values);
        }
    }
}

TEST(OutputLevelGuard, SourceLineBehindASelector)
{
    auto device = std::make_unique<MemoryMixerDevice>();
    const MixerControl selector{5, ControlKind::Selector, ControlMultiple, std::vector<std::uint32_t>{102, 101}};
    device->layout = {{{100, 2, {Volume(1), Mute(2), selector}},
                       {{101, 2, {Volume(11), Mute(12)}}, {102, 2, {Volume(21)}}}}};
    device->values = {{1, {65000, 65000}}, {2, {0}}, {5, {0, 1}}, {11, {65000, 65000}}, {12, {0}}};
    Rig rig(std::move(device));

    std::int32_t left, right, mute;
    bool two, volumeDisabled, muteDisabled, fromSelector;
    rig.mixer.QueryLineVolume(0, 0, left, right, mute, two, volumeDisabled, muteDisabled, fromSelector);
    EXPECT_EQ(mute, 1) << "selected source reads as muted";
    EXPECT_TRUE(fromSelector);
    EXPECT_EQ(left, 65000) << "levels still come from the line's own control";

    // Selected, so every tick writes the selector with all entries 0 and
    // leaves the line's own mute alone.
    rig.guard.Check();
    EXPECT_EQ(rig.device->values[5], (Values{0, 0}));
    EXPECT_EQ(rig.device->WritesTo(12), 0);

    // A selector without an entry for the line: the line's own mute is read,
    // but a set writes neither the selector nor the line's mute.
    rig.device->layout[0].line.controls[2].selectorLines = std::vector<std::uint32_t>{102};
    rig.device->values[12] = {1};
    rig.device->writes.clear();
    rig.mixer.QueryLineVolume(0, 0, left, right, mute, two, volumeDisabled, muteDisabled, fromSelector);
    EXPECT_EQ(mute, 1);
    EXPECT_FALSE(fromSelector);
    rig.guard.Check();
    EXPECT_EQ(rig.device->WritesTo(5), 0);
    EXPECT_EQ(rig.device->WritesTo(12), 0);
    EXPECT_EQ(rig.device->WritesTo(11), 1) << "the volume is still written";
}

TEST(OutputLevelGuard, NoSourceLinesNoDeviceAndOtherReadback)
{
    // Destination 0 without source lines: the query finds the destination,
    // reports -1, and the set writes nothing.
    auto lonely = std::make_unique<MemoryMixerDevice>();
    lonely->layout = {{{100, 2, {Volume(1), Mute(2)}}, {}}};
    lonely->values = {{1, {65000, 65000}}, {2, {0}}};
    Rig noSources(std::move(lonely));
    noSources.guard.Start();
    EXPECT_EQ(noSources.guard.SavedLineLevels, Values{});
    noSources.device->writes.clear();
    noSources.guard.Check();
    EXPECT_TRUE(noSources.device->writes.empty());

    // No device: every query false with its defaults, every set false.
    TAudioMixer none(nullptr);
    std::int32_t left = 0, right = 0, mute = 0;
    bool two = true, volumeDisabled = false, muteDisabled = false, fromSelector = true;
    EXPECT_FALSE(none.QueryLineVolume(0, -1, left, right, mute, two, volumeDisabled, muteDisabled, fromSelector));
    EXPECT_EQ(std::tie(left, right, mute), std::make_tuple(-1, -1, -1));
    EXPECT_FALSE(two);
    EXPECT_TRUE(volumeDisabled && muteDisabled);
    EXPECT_FALSE(fromSelector);
    EXPECT_FALSE(none.ApplyLineVolume(0, 0, 1, 1, 0));
    OutputLevelGuard idle(none);
    idle.Start();
    idle.Check();
    idle.Restore();
    EXPECT_EQ(idle.SavedMasterLevels, Values{});

    // A card that stores another value than it was given: the guard writes
    // again on every tick, as it cannot tell.
    auto coarse = StereoDevice();
    coarse->stores = [](std::int32_t v) { return v - v % 1024; };
    Rig rig(std::move(coarse));
    rig.guard.Start();
    rig.device->writes.clear();
    for (int tick = 0; tick < 3; ++tick)
        rig.guard.Check();
    EXPECT_EQ(rig.device->WritesTo(1), 3);
    EXPECT_EQ(rig.device->WritesTo(11), 3);
}

TEST(AudioMixer, SetRules)
{
    Rig rig(StereoDevice());
    TAudioMixer& m = rig.mixer;
    EXPECT_FALSE(m.ApplyLineVolume(1, -1, 1, 1, 0)) << "no destination 1";
    EXPECT_TRUE(m.ApplyLineVolume(0, 5, 1, 1, 0)) << "a missing source line is no failure";
    EXPECT_TRUE(rig.device->writes.empty());

    m.ApplyLineVolume(0, -1, 1234, -1, -1); // right -1: the left level
    EXPECT_EQ(rig.device->values[1], (Values{1234, 1234}));
    m.ApplyLineVolume(0, -1, -1, 99, 1); // left -1: volume alone
    EXPECT_EQ(rig.device->values[1], (Values{1234, 1234}));
    EXPECT_EQ(rig.device->values[2], (Values{1, 1}));
    m.ApplyLineVolume(0, -1, 70000, -5, -1); // raw values, no clamping
    EXPECT_EQ(rig.device->values[1], (Values{70000, -5}));
}

// The mapping onto a card's own range. A level written reads back as
// written while the card holds what it became, so a coarse card is not
// written again on every tick; a change from outside reads as what it is.
TEST(LevelScale, RoundTripsOnFineAndCoarseCards)
{
    LevelScale pulse(0, 65536);
    for (const std::int32_t level : {0, 1, 20000, 30000, 65000, 65535})
        EXPECT_EQ(pulse.ToLevel(pulse.ToRaw(level)), level) << "a range at least as fine as the scale";
    EXPECT_EQ(pulse.ToRaw(65000), 65001);

    LevelScale coarse(0, 31);
    EXPECT_EQ(coarse.ToLevel(coarse.ToRaw(65000)), 65535) << "nothing written yet: the card's own value";
    const long raw = coarse.ToRaw(65000);
    EXPECT_EQ(raw, 31);
    coarse.Wrote(raw, 65000);
    EXPECT_EQ(coarse.ToLevel(31), 65000);
    EXPECT_EQ(coarse.ToLevel(20), 42281) << "moved from outside";
    EXPECT_EQ(coarse.ToLevel(31), 65000) << "and back to what was written";

    LevelScale decibels(-5000, 0); // ranges need not start at 0
    EXPECT_EQ(decibels.ToRaw(0), -5000);
    EXPECT_EQ(decibels.ToRaw(65535), 0);
    EXPECT_EQ(decibels.ToRaw(70000), 0) << "beyond the scale: the nearest end";
    EXPECT_EQ(decibels.ToRaw(-7), -5000);
    EXPECT_EQ(LevelScale(3, 3).ToLevel(3), 0) << "a control with one step";
}

} // namespace

namespace {

// Two outputs of a sound server, each a stereo master with one stream.
struct MovingRig {
    MovingRig() : device(new MovingMixerDevice), mixer(std::unique_ptr<MixerDevice>(device)), guard(mixer)
    {
        device->outputs["speakers"] = StereoDevice();
        device->outputs["interface"] = StereoDevice();
        device->At("interface").values[1] = {10000, 12000};
        device->current = device->wanted = "speakers";
    }
    MovingMixerDevice* device;
    TAudioMixer mixer;
    OutputLevelGuard guard;
};

} // namespace

TEST(OutputLevelGuard, FollowsTheOutputThatMovesAndGivesTheOldOneItsLevelsBack)
{
    MovingRig rig;
    MovingMixerDevice& d = *rig.device;
    rig.guard.Start();
    EXPECT_EQ(d.At("speakers").values[1], (Values{65000, 65000}));

    d.wanted = "interface"; // the interface was plugged in and made the default
    rig.guard.Check();
    EXPECT_EQ(d.current, "interface");
    EXPECT_EQ(d.At("speakers").values[1], (Values{30000, 20000})) << "the output left behind gets its levels back";
    EXPECT_EQ(d.At("speakers").values[2], (Values{0, 0}));
    EXPECT_EQ(d.At("interface").values[1], (Values{65000, 65000}));
    EXPECT_EQ(rig.guard.SavedMasterLevels.at(0), 10000);

    d.At("speakers").writes.clear();
    rig.guard.Restore();
    EXPECT_EQ(d.At("interface").values[1], (Values{10000, 12000}));
    EXPECT_TRUE(d.At("speakers").writes.empty()) << "the close writes the held output alone";
}

TEST(OutputLevelGuard, AnOutputThatWentAwayKeepsTheLevelsFoundAtStart)
{
    // Held at 65000, the speakers vanish (a server restart, an unplugged
    // card) and come back remembering the held level. Whether the guard
    // moved away meanwhile or not, the user's own level is what goes back.
    for (const bool movedAway : {false, true}) {
        SCOPED_TRACE(movedAway ? "moved to another output meanwhile" : "no other output meanwhile");
        MovingRig rig;
        MovingMixerDevice& d = *rig.device;
        rig.guard.Start();

        auto gone = std::move(d.outputs["speakers"]);
        d.outputs.erase("speakers");
        if (movedAway) {
            d.wanted = "interface";
            rig.guard.Check();
            EXPECT_EQ(d.At("interface").values[1], (Values{65000, 65000}));
        }
        rig.guard.Check();

        d.outputs["speakers"] = std::move(gone);
        d.At("speakers").values[1] = {65000, 65000};
        d.At("speakers").values[2] = {1};
        d.wanted = "speakers";
        rig.guard.Check();
        EXPECT_EQ(d.current, "speakers");
        if (movedAway) {
            EXPECT_EQ(d.At("interface").values[1], (Values{10000, 12000}));
        }
        EXPECT_EQ(d.At("speakers").values[2], (Values{0, 0})) << "held again";

        rig.guard.Restore();
        EXPECT_EQ(d.At("speakers").values[1], (Values{30000, 20000}));
    }
}

TEST(OutputLevelGuard, NoWantedOutputIsNoMove)
{
    MovingRig rig;
    rig.guard.Start();
    rig.device->wanted = ""; // e.g. no output at all for a moment
    rig.guard.Check();
    EXPECT_EQ(rig.device->current, "speakers");
    EXPECT_EQ(rig.device->At("speakers").values[1], (Values{65000, 65000}));
}

TEST(OutputLevelGuard, AnOutputThatShowsLateIsSavedWhenItShows)
{
    // Started before the sound server: nothing to save or hold. The output
    // that then shows is saved as the user has it, then held.
    MovingRig rig;
    auto late = std::move(rig.device->outputs["speakers"]);
    rig.device->outputs.erase("speakers");
    rig.guard.Start();
    rig.guard.Check();
    EXPECT_EQ(rig.guard.SavedMasterLevels, Values{});

    rig.device->outputs["speakers"] = std::move(late);
    rig.guard.Check();
    EXPECT_EQ(rig.device->At("speakers").values[1], (Values{65000, 65000}));
    rig.guard.Restore();
    EXPECT_EQ(rig.device->At("speakers").values[1], (Values{30000, 20000}));
}

// Outputs from mono to 7.1: every channel is saved, held and put back as it
// was, not the first two spread over the rest.
TEST(OutputLevelGuard, EveryChannelOfEveryWidth)
{
    const Values widths[] = {
        {7000},
        {6553, 13107, 19660, 26214, 32768, 39321},
        {1000, 2000, 3000, 4000, 5000, 6000, 70000, 0},
    };
    for (const Values& user : widths) {
        SCOPED_TRACE(user.size());
        const int channels = static_cast<int>(user.size());
        auto device = std::make_unique<MemoryMixerDevice>();
        device->layout = {{{100, channels, {Volume(1), Mute(2)}}, {{101, channels, {Volume(11), Mute(12)}}}}};
        device->values = {{1, user}, {2, {0}}, {11, user}, {12, {0}}};
        Rig rig(std::move(device));
        MemoryMixerDevice& d = *rig.device;

        rig.guard.Start();
        EXPECT_EQ(rig.guard.SavedMasterLevels, user);
        EXPECT_EQ(d.values[1], Values(user.size(), HeldLevel));

        // A change to the last channel alone is seen and held again.
        d.values[1].back() = 100;
        rig.guard.Check();
        EXPECT_EQ(d.values[1], Values(user.size(), HeldLevel));

        rig.guard.Restore();
        EXPECT_EQ(d.values[1], user);
        EXPECT_EQ(d.values[11], user);
    }
}

// Whoever keeps the levels for a window that dies is told of every output
// held, before the first write to it, and of an output that went away while
// held until it is back.
TEST(OutputLevelGuard, TellsTheSavedLevelsBeforeItHolds)
{
    MovingRig rig;
    MovingMixerDevice& d = *rig.device;
    std::vector<std::vector<SavedOutput>> told;
    rig.guard.SetSavedHandler([&](const std::vector<SavedOutput>& outputs) {
        for (const SavedOutput& o : outputs) {
            if (d.outputs.count(o.output)) {
                EXPECT_NE(d.At(o.output).values[1], (Values{65000, 65000})) << o.output << " told after it was held";
            }
        }
        told.push_back(outputs);
    });
    using Told = std::vector<SavedOutput>;

    rig.guard.Start();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back(), (Told{{"speakers", {30000, 20000}}}));

    // Moved with the old output back in place: only the new one is out.
    d.wanted = "interface";
    rig.guard.Check();
    EXPECT_EQ(told.back(), (Told{{"interface", {10000, 12000}}}));

    // The interface vanishes while held and the default goes back to the
    // speakers: both are out now.
    auto gone = std::move(d.outputs["interface"]);
    d.outputs.erase("interface");
    d.wanted = "speakers";
    rig.guard.Check();
    EXPECT_EQ(told.back(), (Told{{"interface", {10000, 12000}}, {"speakers", {30000, 20000}}}));

    // Idle ticks tell nothing new.
    const std::size_t before = told.size();
    rig.guard.Check();
    EXPECT_EQ(told.size(), before);

    // At close the speakers go back; the interface is still out.
    EXPECT_TRUE(rig.guard.Restore());
    EXPECT_EQ(rig.guard.Unrestored(), (Told{{"interface", {10000, 12000}}}));
}

// What wakes the guard follows what the mixer reports: a short tick only
// where it reports nothing, a slow safety net where it reports, and its
// descriptors watched where it has them; nothing at all with no mixer.
TEST(OutputLevelGuard, LooksOftenOnlyWhereNothingReports)
{
    struct Case {
        const char* name;
        bool reports;
        std::vector<int> descriptors;
        CheckTriggers wanted;
    };
    const Case cases[] = {
        {"reports nothing", false, {}, {UnreportedCheckInterval, {}}},
        {"reports through the handler", true, {}, {SafetyNetCheckInterval, {}}},
        {"reports through descriptors", true, {7, 9}, {SafetyNetCheckInterval, {7, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(StereoDevice());
        rig.device->reports = c.reports;
        rig.device->descriptors = c.descriptors;
        rig.guard.Start();
        EXPECT_EQ(rig.guard.Triggers(), c.wanted);
    }
    TAudioMixer none(nullptr);
    EXPECT_EQ(OutputLevelGuard(none).Triggers(), CheckTriggers{});
}

// The guard subscribes to the device's reports itself. A burst of reports
// asks its owner for one check; a report made once that check has begun
// asks for the next; and once the guard is gone, a report asks for nothing.
TEST(OutputLevelGuard, AsksForOneCheckPerBurstOfReports)
{
    auto device = StereoDevice();
    MemoryMixerDevice& d = *device;
    TAudioMixer mixer(std::move(device));
    int asked = 0;
    {
        OutputLevelGuard guard(mixer);
        guard.Watch([&] { ++asked; });
        ASSERT_TRUE(d.changeHandler) << "subscribed to the device";
        guard.Start();

        for (int i = 0; i < 5; ++i)
            d.changeHandler();
        EXPECT_EQ(asked, 1);
        d.values[1] = {100, 100};
        guard.Check();
        EXPECT_EQ(d.values[1], (Values{65000, 65000}));
        d.changeHandler();
        d.changeHandler();
        EXPECT_EQ(asked, 2) << "a report after the check began asks again";
        guard.Check();
    }
    d.changeHandler();
    EXPECT_EQ(asked, 2) << "nothing asked once the guard is gone";
}

// Levels offered back after the tool ended without restoring them: only an
// output still exactly at the held level, mute off, takes them.
// A filter over a device, or a combined output over two: every output on
// the path to the devices is saved, told, held and put back as the output
// itself is; an output that leaves the path keeps its levels for later.
TEST(OutputLevelGuard, HoldsEveryOutputOnThePathBelowTheOutput)
{
    auto made = StereoDevice();
    // Two outputs below: volume 21 and 31, mute 22 and 32.
    made->layout.push_back({{200, 2, {Volume(21), Mute(22)}}, {}});
    made->layout.push_back({{300, 1, {Volume(31), Mute(32)}}, {}});
    made->pathOutputs = {"server:a", "server:b"};
    made->values[21] = {19661, 19661};
    made->values[22] = {1};
    made->values[31] = {12345};
    made->values[32] = {0};
    Rig rig(std::move(made));
    MemoryMixerDevice& d = *rig.device;
    std::vector<std::vector<SavedOutput>> told;
    rig.guard.SetSavedHandler([&](const std::vector<SavedOutput>& outputs) {
        EXPECT_TRUE(d.writes.empty() || !told.empty()) << "told before the first write";
        told.push_back(outputs);
    });

    rig.guard.Start();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), (std::vector<SavedOutput>{{"", {30000, 20000}}, {"server:a", {19661, 19661}},
                                                     {"server:b", {12345}}}));
    EXPECT_EQ(d.values[21], (Values{65000, 65000}));
    EXPECT_EQ(d.values[22][0], 0);
    EXPECT_EQ(d.values[31], (Values{65000}));

    // Lowered mid-send, muted: back at the next check.
    d.values[21] = {6554, 6554};
    d.values[32] = {1};
    rig.guard.Check();
    EXPECT_EQ(d.values[21], (Values{65000, 65000}));
    EXPECT_EQ(d.values[32], (Values{0}));

    // "b" leaves the path: its levels wait, and are told as still out.
    d.layout.pop_back();
    d.pathOutputs = {"server:a"};
    rig.guard.Check();
    EXPECT_EQ(told.back(), (std::vector<SavedOutput>{{"server:b", {12345}}, {"", {30000, 20000}},
                                                     {"server:a", {19661, 19661}}}));
    // It comes back: the levels it had before the guard, not the held ones.
    d.layout.push_back({{300, 1, {Volume(31), Mute(32)}}, {}});
    d.pathOutputs = {"server:a", "server:b"};
    rig.guard.Check();
    EXPECT_EQ(told.back(), (std::vector<SavedOutput>{{"", {30000, 20000}}, {"server:a", {19661, 19661}},
                                                     {"server:b", {12345}}}));

    EXPECT_TRUE(rig.guard.Restore());
    EXPECT_EQ(d.values[1], (Values{30000, 20000}));
    EXPECT_EQ(d.values[21], (Values{19661, 19661}));
    EXPECT_EQ(d.values[22][0], 0);
    EXPECT_EQ(d.values[31], (Values{12345}));
    EXPECT_TRUE(rig.guard.Unrestored().empty());

    // Gone from the path at the close: left to whoever comes after.
    Rig again(StereoDevice());
    again.device->layout.push_back({{200, 2, {Volume(21), Mute(22)}}, {}});
    again.device->pathOutputs = {"server:a"};
    again.device->values[21] = {19661, 19661};
    again.guard.Start();
    again.device->layout.pop_back();
    again.device->pathOutputs.clear();
    EXPECT_FALSE(again.guard.Restore());
    EXPECT_EQ(again.guard.Unrestored(), (std::vector<SavedOutput>{{"server:a", {19661, 19661}}}));
}

TEST(OutputLevelGuard, MendsOnlyAnOutputStillHeld)
{
    const Values saved{6553, 13107, 19660, 26214, 32768, 39321};
    const Values held(6, HeldLevel);
    struct Case {
        const char* name;
        bool there;
        Values now;
        std::int32_t mute;
        MendResult result;
        Values after;
        bool coarse = false; // a card that stores 65000 as 64512
        Values offered = {}; // the saved levels when not `saved`
    };
    const Case cases[] = {
        {"still held", true, held, 0, MendResult::Restored, saved},
        {"one channel changed", true, {65000, 65000, 65000, 65000, 65000, 30000}, 0, MendResult::LeftAlone,
         {65000, 65000, 65000, 65000, 65000, 30000}},
        {"muted since", true, held, 1, MendResult::LeftAlone, held},
        {"gone", false, {}, 0, MendResult::Absent, {}},
        // a card of 64 steps stores 65000 as 64512, and reads it so in a
        // process that did not write it
        {"coarse card still held", true, Values(6, 64512), 0, MendResult::Restored,
         {6144, 12288, 19456, 25600, 32768, 38912}, true},
        // levels of another width: one spread over six channels, or six of
        // eight, are not what the output had
        {"one level for six channels", true, held, 0, MendResult::Refused, held, false, {30000}},
        {"eight levels for six channels", true, held, 0, MendResult::Refused, held, false, Values(8, 30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_unique<MemoryMixerDevice>();
        if (c.there)
            device->layout = {{{100, 6, {Volume(1), Mute(2)}}, {}}};
        device->values = {{1, c.now}, {2, {c.mute}}};
        if (c.coarse)
            device->stores = [](std::int32_t v) { return v - v % 1024; };
        MemoryMixerDevice& d = *device;
        TAudioMixer mixer(std::move(device));
        EXPECT_EQ(MendOutput(mixer, c.offered.empty() ? saved : c.offered), c.result);
        if (c.there) {
            EXPECT_EQ(d.values[1], c.after);
            EXPECT_EQ(d.values[2].at(0), c.result == MendResult::Restored ? 0 : c.mute);
        }
        if (c.result != MendResult::Restored) {
            EXPECT_TRUE(d.writes.empty());
        }
    }
}
