// The level guard in the window on a real server, changed from outside as
// the user's volume applet would: over the server's own mixer device, as
// the tool runs, and over ALSA's "default" control, which a desktop's ALSA
// plugin routes to the same server.
#include "app/TForm1.h"
#include "keeper/left_notes.h"
#include "app/sound_system.h"
#include "mixer/alsa_mixer_device.h"
#include "mixer/audio_mixer.h"
#include "mixer/mixer_device.h"
#include "player/sound_output.h"

#include "fakes/virtual_timeline.h"
#include "support/sound_server.h"
#include "support/tool.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The server's own units: 65000 is held as 65000.
constexpr std::uint32_t HeldOnSink = Held;
// ALSA's control scale 0..65535 maps onto the server's 0..65536, so 65000
// there is 65001 here.
constexpr std::uint32_t HeldThroughAlsa = 65001;

struct MixerRoute {
    const char* name;
    std::function<std::unique_ptr<MixerDevice>(int)> open;
    std::uint32_t heldOnSink;
};

MixerRoute RouteOf(int route, const SoundSystem& sound)
{
    const MixerRoute routes[] = {
        {"server mixer", sound.openMixer, HeldOnSink},
        {"ALSA default control", [](int) { return OpenAlsaMixerDevice("default"); }, HeldThroughAlsa},
    };
    return routes[route];
}

class GuardOnPulse : public ::testing::TestWithParam<int> {};

TEST_P(GuardOnPulse, HoldsAndRestoresTheSink)
{
    SoundSystem sound = OpenSoundSystem("");
    const MixerRoute route = RouteOf(GetParam(), sound);
    SCOPED_TRACE(route.name);
    const std::uint32_t HeldOnSink = route.heldOnSink;
    auto Held = [HeldOnSink] { return IsHeld(TestSink, HeldOnSink); };
    const Level before{{30000, 20000}, true};
    // The window saves what the output has when it opens.
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, before));

    RecordingMessageBox errors;
    TForm1 form({*sound.output, errors, route.open});
    form.show();
    ASSERT_TRUE(form.AudioMixer1().HasDevice());
    EXPECT_EQ(form.Guard().SavedMasterLevels, (ChannelLevels{30000, 20000}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Held(); }, Patience.count())) << "forced at start";

    struct Change {
        const char* name;
        std::function<void()> make;
        Level shows; // the sink once the change is in place
    };
    const Change changes[] = {
        {"lowered", [] { SetSinkLevel(TestSink, {1000, 1000}); }, {{1000, 1000}, false}},
        {"balance shifted", [HeldOnSink] { SetSinkLevel(TestSink, {HeldOnSink, 30000}); }, {{HeldOnSink, 30000}, false}},
        {"muted", [] { SetSinkMute(TestSink, true); }, {{HeldOnSink, HeldOnSink}, true}},
        {"raised past the held level", [] { SetSinkLevel(TestSink, {65536, 65536}); }, {{65536, 65536}, false}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        // In place before the window may look (it looks only while Qt's
        // events run): a change not yet shown would read as held.
        ASSERT_EQ(SettledSinkLevel(TestSink, change.shows), change.shows);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held(); }, Patience.count()));
    }

    form.close();
    // Muted at start, unmuted at close.
    const Level restored{{30000, 20000}, false};
    EXPECT_EQ(SettledSinkLevel(TestSink, restored), restored);
    EXPECT_TRUE(errors.shown.empty());
}

// Idle, the window waits for the mixer's reports: the server's change
// events, or the ALSA control's poll descriptors, which the plugin makes
// readable on the server's events. No fast tick runs, only the slow safety
// net; stopped too, a level changed from outside still comes back.
TEST_P(GuardOnPulse, IdleWindowWaitsForReports)
{
    SoundSystem sound = OpenSoundSystem("");
    const MixerRoute route = RouteOf(GetParam(), sound);
    SCOPED_TRACE(route.name);
    const std::uint32_t HeldOnSink = route.heldOnSink;
    auto Held = [HeldOnSink] { return IsHeld(TestSink, HeldOnSink); };
    SetSinkLevel(TestSink, {30000, 20000});
    ASSERT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));

    // The mixer as the tool opens it: held back until the mend of the notes
    // left by an earlier run (none here) is done.
    char folder[] = "/tmp/ondrix-idle-notes-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    LeftNotesMend mend({folder}, "idle", [](const std::string&, std::chrono::steady_clock::time_point) {
        return std::unique_ptr<MixerDevice>();
    }, {});
    RecordingMessageBox errors;
    TForm1 form({*sound.output, errors, [&](int id) { return mend.HoldBack(route.open(id)); }});
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Held(); }, Patience.count())) << "forced at start";

    EXPECT_TRUE(form.Timer1().isActive());
    EXPECT_EQ(form.Timer1().interval(), SafetyNetCheckInterval.count()) << "no fast tick";
    int watched = 0;
    for (const QSocketNotifier* notifier : form.findChildren<QSocketNotifier*>())
        watched += notifier->isEnabled();
    if (GetParam() == 1)
        EXPECT_GT(watched, 0) << "the control's descriptors are watched";
    else
        EXPECT_EQ(watched, 0) << "the server reports through its events";

    form.Timer1().stop(); // only the reports drive the guard now
    SetSinkLevel(TestSink, {1000, 1000});
    ASSERT_EQ(SettledSinkLevel(TestSink, {{1000, 1000}, false}), (Level{{1000, 1000}, false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Held(); }, Patience.count())) << "lowered";
    SetSinkMute(TestSink, true);
    const Level muted{{HeldOnSink, HeldOnSink}, true};
    ASSERT_EQ(SettledSinkLevel(TestSink, muted), muted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Held(); }, Patience.count())) << "muted";

    form.close();
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));
    EXPECT_TRUE(errors.shown.empty());
    std::filesystem::remove(folder);
}

INSTANTIATE_TEST_SUITE_P(Routes, GuardOnPulse, ::testing::Values(0, 1));

// ALSA's "default" control over the server, read and written on its own:
// a level and a mute set from outside read back as the server has them,
// and what the device writes is what the server then has. A misread mute
// shows above only as an output the guard never holds; here it is named.
TEST(AlsaMixerOnPulse, ReadsAndWritesLevelAndMute)
{
    TAudioMixer mixer(OpenAlsaMixerDevice("default"));
    struct Row {
        std::uint32_t left, right; // the server's units
        bool muted;
    };
    const Row rows[] = {{30000, 20000, true}, {20000, 30000, false}, {65536, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.left << "/" << row.right << (row.muted ? " muted" : ""));
        SetSinkLevel(TestSink, {row.left, row.right});
        SetSinkMute(TestSink, row.muted);
        // ALSA's 0..65535 against the server's 0..65536: a step apart at most.
        std::int32_t left = -1, right = -1, mute = -1;
        auto shows = [&](std::uint32_t l, std::uint32_t r, bool muted) {
            bool two = false, volumeDisabled = false, muteDisabled = false, selector = false;
            mixer.Device()->Refresh(); // as every user of a device does before it reads
            mixer.QueryLineVolume(0, -1, left, right, mute, two, volumeDisabled, muteDisabled, selector);
            return std::abs(left - static_cast<std::int32_t>(l)) <= 1 &&
                   std::abs(right - static_cast<std::int32_t>(r)) <= 1 && mute == (muted ? 1 : 0);
        };
        EXPECT_TRUE(Until([&] { return shows(row.left, row.right, row.muted); }))
            << "read " << left << "/" << right << " mute " << mute;

        // Written through the device from the opposite mute, read back
        // through the server.
        SetSinkMute(TestSink, !row.muted);
        ASSERT_TRUE(Until([&] { return shows(row.left, row.right, !row.muted); }));
        mixer.ApplyLineVolume(0, -1, 40000, 50000, row.muted ? 1 : 0);
        const Level written{{40001, 50001}, row.muted};
        EXPECT_EQ(SettledSinkLevel(TestSink, written), written);
    }
}

// Told to stop by the session: the levels found at start come back, and the
// tool exits 0.
TEST(GuardOnPulseTool, TerminationRestoresToo)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const Level before{{12345, 23456}, false};
        SetSinkLevel(TestSink, before.volume);
        SetSinkMute(TestSink, false);
        ASSERT_EQ(SettledSinkLevel(TestSink, before), before);
        Tool tool(ToolStart{"", false, {"QT_QPA_PLATFORM=offscreen"}, {}});
        EXPECT_TRUE(Until([] { return IsHeld(); }));
        tool.Signal(signalNumber);
        EXPECT_EQ(tool.Ended(), 0) << "closed, not ended by the signal (128 + its number)";
        EXPECT_EQ(SettledSinkLevel(TestSink, before), before);
    }
}

} // namespace
