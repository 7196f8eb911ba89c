// The path from an output to the devices it feeds, on graphs described as
// PulseAudio and pipewire-pulse describe theirs.
#include "pulse_client/output_path.h"

#include <gtest/gtest.h>

namespace {

using Device = OutputPath::Device;

// Makes an output that passes nothing on: its flag is false and it names neither a master nor a
// group. A path ends at such an output, so it is what the expected device lists contain.
OutputGraph::Sink Plain(const std::string& name)
{
    return {name, false, {}, {}};
}

// Makes an output that passes its sound on, either to the outputs in `named` or, when that list is
// empty, through the streams that share its `group`. With both left empty it leads nowhere, which
// one failing case below relies on.
OutputGraph::Sink Filter(const std::string& name, std::vector<std::string> named, std::string group = {})
{
    return {name, true, std::move(named), std::move(group)};
}

// Numbers the sinks from 10 in the order they are listed, and a stream refers to its sink by that
// number. The order in a case therefore matters: in the "combine-1" case, 10 is "a", 11 is "b", 12
// is "both" itself and 13 is "other". Putting a sink in front of the others shifts all of these.
OutputGraph Graph(std::vector<OutputGraph::Sink> sinks, std::vector<OutputGraph::FilterStream> streams = {})
{
    OutputGraph graph;
    std::uint32_t index = 10;
    for (auto& sink : sinks)
        graph.sinks[index++] = std::move(sink);
    // Streams get their own range, so that a stream's key is not mistaken for the sink number it
    // plays into.
    index = 100;
    for (auto& stream : streams)
        graph.streams[index++] = stream;
    return graph;
}

TEST(OutputPath, FollowsFiltersAndCombinedOutputsDownToTheirDevices)
{
    struct Case {
        const char* name;
        OutputGraph graph;
        std::string first;
        std::vector<std::string> outputs;
        // The number beside a device counts the outputs passed through on the way to it. A device
        // reached by several ways is listed once with the longest: "both" to "a" directly is 1,
        // through "eq" it is 2, so 2 is expected.
        std::vector<Device> devices;
    };
    const Case cases[] = {
        {"a plain output", Graph({Plain("card"), Plain("other")}), "card", {"card"}, {{"card", 0}}},
        {"a filter over its master", Graph({Plain("card"), Filter("eq", {"card"})}), "eq", {"eq", "card"}, {{"card", 1}}},
        {"filters stacked", Graph({Plain("card"), Filter("echo", {"card"}), Filter("eq", {"echo"})}), "eq",
         {"eq", "echo", "card"}, {{"card", 2}}},
        {"a combined output over two devices",
         Graph({Plain("a"), Plain("b"), Filter("both", {"a", "b"})}), "both", {"both", "a", "b"},
         {{"a", 1}, {"b", 1}}},
        {"a device reached twice is one device",
         Graph({Plain("a"), Filter("eq", {"a"}), Filter("both", {"eq", "a"})}), "both", {"both", "eq", "a"},
         {{"a", 2}}},
        // pipewire-pulse: a remapped output names no master; its playback
        // stream shares its link group and plays into the device.
        {"a filter's stream in its link group",
         Graph({Plain("card"), Filter("remap", {}, "loopback-1")}, {{"loopback-1", 10}}), "remap",
         {"remap", "card"}, {{"card", 1}}},
        {"a combined output's streams in its group",
         Graph({Plain("a"), Plain("b"), Filter("both", {}, "combine-1"), Plain("other")},
               {{"combine-1", 10}, {"combine-1", 11}, {"elsewhere", 13}}),
         "both", {"both", "a", "b"}, {{"a", 1}, {"b", 1}}},
        {"exactly as deep as allowed",
         Graph({Plain("card"), Filter("f1", {"card"}), Filter("f2", {"f1"}), Filter("f3", {"f2"}),
                Filter("f4", {"f3"}), Filter("f5", {"f4"}), Filter("f6", {"f5"}), Filter("f7", {"f6"}),
                Filter("f8", {"f7"})}),
         "f8", {"f8", "f7", "f6", "f5", "f4", "f3", "f2", "f1", "card"}, {{"card", 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputPath path = c.graph.Follow(c.first);
        EXPECT_EQ(path.unfollowed, "");
        EXPECT_EQ(path.outputs, c.outputs);
        EXPECT_EQ(path.devices, c.devices);
    }
}

TEST(OutputPath, APathThatCannotBeFollowedSaysWhy)
{
    struct Case {
        const char* name;
        OutputGraph graph;
        std::string first;
        std::string why;
    };
    // Most messages name the output where the path broke, but the one on depth names the output it
    // started from. The last filter case is one longer than the deepest accepted above: "f8"
    // reaches "card" after 8 filters, "f9" would need 9. In the loop of two, "b" also reaches
    // "card", yet the whole path is refused.
    const Case cases[] = {
        {"a master that is not there", Graph({Filter("eq", {"gone"})}), "eq",
         "the output \"gone\" that \"eq\" plays into is not there"},
        {"a combined output with one device gone", Graph({Plain("a"), Filter("both", {"a", "gone"})}), "both",
         "the output \"gone\" that \"both\" plays into is not there"},
        {"a filter that names nothing", Graph({Plain("card"), Filter("odd", {})}), "odd",
         "the output \"odd\" passes its sound on to an output it does not name"},
        {"a filter whose stream plays nowhere",
         Graph({Plain("card"), Filter("remap", {}, "loopback-1")}, {{"loopback-1", 99}}), "remap",
         "the output \"remap\" passes its sound on to an output it does not name"},
        {"a filter into itself", Graph({Filter("eq", {"eq"})}), "eq", "the output \"eq\" plays into itself"},
        {"a loop of two", Graph({Plain("card"), Filter("a", {"b"}), Filter("b", {"card", "a"})}), "a",
         "the output \"a\" plays into itself"},
        {"one filter too deep",
         Graph({Plain("card"), Filter("f1", {"card"}), Filter("f2", {"f1"}), Filter("f3", {"f2"}),
                Filter("f4", {"f3"}), Filter("f5", {"f4"}), Filter("f6", {"f5"}), Filter("f7", {"f6"}),
                Filter("f8", {"f7"}), Filter("f9", {"f8"})}),
         "f9", "the outputs below \"f9\" go more than 8 deep"},
        {"the first output not there", Graph({Plain("card")}), "gone", "the output \"gone\" is not there"},
    };
    // Only the reason is compared; what the path had collected before it broke off is left open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.graph.Follow(c.first).unfollowed, c.why);
    }
}

TEST(OutputPath, SplitsACombinedOutputsList)
{
    EXPECT_EQ(SplitNames("a,b"), (std::vector<std::string>{"a", "b"}));
    // Blanks around a name are dropped, and a trailing comma adds no empty name.
    EXPECT_EQ(SplitNames(" a , b ,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitNames(""), (std::vector<std::string>{}));
}

} // namespace
