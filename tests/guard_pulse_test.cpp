// The level guard in the window on a real server, changed from outside as
// the user's volume applet would: over the server's own mixer device, as
// the tool runs, and over ALSA's "default" control, which a desktop's ALSA
// plugin routes to the same server.
#include "app/TForm1.h"
#include "app/sound_system.h"
#include "mixer/alsa_mixer_device.h"
#include "mixer/mixer_device.h"
#include "player/sound_player.h"

#include "fakes/virtual_timeline.h"
#include "support/sound_server.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The server's own units: 65000 is held as 65000.
constexpr long HeldOnSink = 65000;
// ALSA's control scale 0..65535 maps onto the server's 0..65536, so 65000
// there is 65001 here.
constexpr long HeldThroughAlsa = 65001;

bool Held(long onSink = HeldOnSink)
{
    const SinkState s = ReadSink();
    return s.left == onSink && s.right == onSink && !s.muted;
}

struct MixerRoute {
    const char* name;
    std::function<std::unique_ptr<MixerDevice>(int)> open;
    long heldOnSink;
};

class GuardOnPulse : public ::testing::TestWithParam<int> {};

TEST_P(GuardOnPulse, HoldsAndRestoresTheSink)
{
    SoundSystem sound = OpenSoundSystem("");
    const MixerRoute routes[] = {
        {"server mixer", sound.openMixer, HeldOnSink},
        {"ALSA default control", [](int) { return OpenAlsaMixerDevice("default"); }, HeldThroughAlsa},
    };
    const MixerRoute& route = routes[GetParam()];
    SCOPED_TRACE(route.name);
    const long HeldOnSink = route.heldOnSink;
    auto Held = [HeldOnSink] { return ::Held(HeldOnSink); };
    SetSinkVolume(30000, 20000);
    SetSinkMute(true);

    RecordingMessageBox refusals, errors;
    TForm1 form({*sound.output, refusals, errors, route.open});
    form.show();
    ASSERT_TRUE(form.AudioMixer1().HasDevice());
    EXPECT_EQ(form.Guard().SavedMasterLevels.left, 30000);
    EXPECT_EQ(form.Guard().SavedMasterLevels.right, 20000);
    // The guard's writes are not waited for as they are made.
    EXPECT_TRUE(QTest::qWaitFor(Held, 5000)) << "forced at start";

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"lowered", [] { SetSinkVolume(1000, 1000); }},
        {"balance shifted", [HeldOnSink] { SetSinkVolume(HeldOnSink, 30000); }},
        {"muted", [] { SetSinkMute(true); }},
        {"raised past the held level", [] { SetSinkVolume(65536, 65536); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        QTRY_VERIFY_WITH_TIMEOUT(Held(), 1000);
    }

    form.close();
    // pipewire-pulse confirms a write before its graph has taken it in.
    EXPECT_TRUE(QTest::qWaitFor([] { return ReadSink().left == 30000; }, 5000));
    const SinkState restored = ReadSink();
    EXPECT_EQ(restored.left, 30000);
    EXPECT_EQ(restored.right, 20000);
    EXPECT_FALSE(restored.muted) << "muted at start, unmuted at close";
    EXPECT_TRUE(errors.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, GuardOnPulse, ::testing::Values(0, 1));

// Told to stop by the session: the levels found at start come back, and the
// tool exits 0.
TEST(GuardOnPulseTool, TerminationRestoresToo)
{
    const char* binary = std::getenv("ONDRIX_BINARY");
    ASSERT_NE(binary, nullptr) << "ONDRIX_BINARY names the tool to start";
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        SetSinkVolume(12345, 23456);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        bool held = false;
        for (int i = 0; i < 100 && !held; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held = Held();
        }
        EXPECT_TRUE(held);
        kill(pid, signalNumber);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal instead of closing";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const SinkState restored = ReadSink();
        EXPECT_EQ(restored.left, 12345);
        EXPECT_EQ(restored.right, 23456);
    }
}

} // namespace
