// The tool as a user starts it, on a real private sound server: which
// output it holds, how it follows the server's default output and a server
// restart, and what it puts back when it is told to stop. Levels are read
// through the server's client library, never from a tool's words.

#include "support/sound_server.h"
#include "support/tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Volumes = std::vector<std::uint32_t>;

constexpr const char* Other = "ondrix_other";

// The tool on Qt's offscreen platform, with these arguments and extra
// environment.
Tool Offscreen(std::vector<std::string> arguments, std::vector<std::string> environment = {})
{
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return Tool(ToolStart{"", false, std::move(environment), std::move(arguments)});
}

class AppOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            ReadSinkLevel(Other);
        } catch (const ServerError&) {
            ServerCtl("add-sink " + std::string(Other));
        }
        SetDefaultSink(TestSink);
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 20000}, true}));
        ASSERT_TRUE(SetSinkLevelSettled(Other, {{78643, 78643}, false})); // 120 %
    }
};

} // namespace

// Which output is held: the default one, or the one named by --device or
// by PULSE_SINK. The other is left alone, and the held one gets back
// exactly what it had, amplification above 100 % included.
TEST_F(AppOutput, HoldsTheOutputItPlaysOn)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string held;
        std::string untouched;
    };
    const Case cases[] = {
        {"default output", {}, {}, TestSink, Other},
        {"--device", {"--device", Other}, {}, Other, TestSink},
        {"PULSE_SINK", {}, {"PULSE_SINK=" + std::string(Other)}, Other, TestSink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const Level heldBefore = ReadSinkLevel(c.held);
        const Level untouchedBefore = ReadSinkLevel(c.untouched);
        Tool tool = Offscreen(c.arguments, c.environment);
        EXPECT_TRUE(Until([&] { return IsHeld(c.held); }));
        EXPECT_EQ(ReadSinkLevel(c.untouched), untouchedBefore);
        EXPECT_EQ(tool.Stop(), 0);
        const Level restored{heldBefore.volume, false};
        EXPECT_EQ(SettledSinkLevel(c.held, restored), restored);
        EXPECT_EQ(ReadSinkLevel(c.untouched), untouchedBefore);
    }
}

// The default output moves while the window is open: the old one gets its
// levels back, the new one is held, and it is the new one that the close
// restores.
TEST_F(AppOutput, FollowsTheDefaultOutput)
{
    // pipewire-pulse 0.3.65 goes on telling the tool's connection the old
    // default output in about half of the runs here, for as long as it is
    // asked (a fresh connection sees the new one), and sends no change
    // report. The tool moves over once its stream plays on the new default
    // (server_mixer's HoldsTheOutputTheToolsStreamPlaysOn, on both
    // servers); an idle window follows at once on PulseAudio alone.
    if (TestServerKind() == "pipewire")
        GTEST_SKIP() << "pipewire-pulse 0.3.65 keeps an old default for a connected client";
    Tool tool = Offscreen({});
    ASSERT_TRUE(Until([] { return IsHeld(TestSink); }));
    SetDefaultSink(Other);
    EXPECT_TRUE(Until([] { return IsHeld(Other); }));
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));
    EXPECT_EQ(tool.Stop(), 0);
    EXPECT_EQ(SettledSinkLevel(Other, {{78643, 78643}, false}), (Level{{78643, 78643}, false}));
    EXPECT_EQ(ReadSinkLevel(TestSink), (Level{{30000, 20000}, false}));
}

// The server restarts under the open window: the output is held again
// once the server is back, and the close puts back the level the user had
// before the tool started, not the one the server remembered.
TEST_F(AppOutput, HoldsAgainAfterAServerRestart)
{
    Tool tool = Offscreen({});
    ASSERT_TRUE(Until([] { return IsHeld(TestSink); }));
    ServerCtl("stop");
    ServerCtl("start");
    SetSinkLevel(TestSink, {1000, 1000});
    SetSinkMute(TestSink, true);
    EXPECT_TRUE(Until([] { return IsHeld(TestSink); }));
    EXPECT_EQ(tool.Stop(), 0);
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));
}
