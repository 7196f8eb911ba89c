// The sound server's mixer device and the guard over it, on a real private
// server (PulseAudio or PipeWire, whichever the wrapper script started).
// The server's state is read and changed from outside through its own
// client library, as a volume applet would.

#include "guard/output_level_guard.h"
#include "listener/tone_detector.h"
#include "mixer/audio_mixer.h"
#include "mixer/pulse_mixer_device.h"
#include "player/pulse_sound_output.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Volumes = std::vector<std::uint32_t>;

// Writes are not waited for as they are made; a test that reads the server
// right after one waits for the server's answers first, generously: the
// tests assert states and fail only when a state never comes.
constexpr auto ConfirmPatience = std::chrono::seconds(10);

struct LineState {
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::int32_t mute = -1;
    bool exists = false;
    bool operator==(const LineState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LineState& s)
{
    return out << "{" << s.left << ", " << s.right << ", mute " << s.mute << (s.exists ? "" : ", no line") << "}";
}

struct ServerRig {
    explicit ServerRig(const std::string& output = "")
        : device(OpenPulseMixerDevice(output).release()), mixer(std::unique_ptr<MixerDevice>(device))
    {
        device->SetChangeHandler([this] { ++changes; });
    }

    LineState Line(std::int32_t connection)
    {
        device->Refresh();
        LineState s;
        bool two, volumeDisabled, muteDisabled, selector;
        s.exists = mixer.QueryLineVolume(0, connection, s.left, s.right, s.mute, two, volumeDisabled, muteDisabled,
                                         selector);
        if (connection >= 0 && s.left == -1)
            s.exists = false;
        return s;
    }

    // Waits until `done` holds, refreshing the device's picture meanwhile.
    bool Until(const std::function<bool()>& done)
    {
        return ::Until([&] {
            device->Refresh();
            return done();
        });
    }

    PulseMixerDevice* device;
    TAudioMixer mixer;
    std::atomic<int> changes{0};
};

// A stream that passes for the tool's own (it carries this process's id)
// and plays silence for as long as it lives. It is a plain client, so
// nothing but the device under test puts its level back.
class OwnStream {
public:
    explicit OwnStream(std::uint32_t level, const std::string& sink = TestSink)
    {
        const std::string props = "application.process.id=" + std::to_string(getpid());
        const std::string volume = "--volume=" + std::to_string(level);
        const std::string device = "--device=" + sink;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("PULSE_PROP", props.c_str(), 1);
            execlp("pacat", "pacat", "--raw", "--channels=2", volume.c_str(), device.c_str(), "/dev/zero",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~OwnStream()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

std::vector<SinkInput> OwnInputs()
{
    std::vector<SinkInput> own;
    for (const SinkInput& input : ListSinkInputs())
        if (input.pid == getpid())
            own.push_back(input);
    return own;
}

// The streams of this process once `settled` holds for them, or as they
// stand when the support's deadline has passed.
std::vector<SinkInput> SettledOwnInputs(const std::function<bool(const std::vector<SinkInput>&)>& settled)
{
    std::vector<SinkInput> own;
    Until([&] {
        own = OwnInputs();
        return settled(own);
    });
    return own;
}

const Level HeldOutput{{HeldLevel, HeldLevel}, false};

} // namespace

// What the server has is what the device reads, channel by channel and in
// the server's own units, 100 % and beyond included; and what the device
// writes is what the server then has.
TEST(ServerMixer, ReadsAndWritesTheOutputExactly)
{
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    EXPECT_EQ(rig.device->OutputName(), TestSink);

    struct Case {
        Volumes volume;
        bool muted;
    };
    const Case cases[] = {
        {{30000, 20000}, false}, // left and right told apart
        {{20000, 30000}, true},  // and mute read as mute
        {{32768, 32768}, false}, // 50 %
        {{78643, 78643}, true},  // 120 %: amplification survives
        {{65536, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volume[0] << "/" << c.volume[1] << (c.muted ? " muted" : ""));
        SetSinkLevel(TestSink, c.volume);
        SetSinkMute(TestSink, c.muted);
        const LineState want{static_cast<std::int32_t>(c.volume[0]), static_cast<std::int32_t>(c.volume[1]),
                             c.muted ? 1 : 0, true};
        EXPECT_TRUE(rig.Until([&] { return rig.Line(-1) == want; })) << rig.Line(-1) << " wanted " << want;

        // Written through the device from a different state, read back
        // through the server.
        SetSinkLevel(TestSink, {1000, 1000});
        SetSinkMute(TestSink, !c.muted);
        ASSERT_TRUE(rig.Until([&] { return rig.Line(-1).left == 1000; }));
        rig.mixer.ApplyLineVolume(0, -1, want.left, want.right, want.mute);
        EXPECT_TRUE(rig.device->ConfirmWrites(ConfirmPatience)) << "the server confirmed the writes";
        EXPECT_EQ(SettledSinkLevel(TestSink, {c.volume, c.muted}), (Level{c.volume, c.muted}));
    }
    EXPECT_GT(rig.changes.load(), 0) << "outside changes are reported";
}

// ConfirmWrites waits for the server's answers, and no longer than its
// deadline: a server that stops answering for a while is waited for when
// the deadline is the longer, and leaves the writes unconfirmed when it is
// the shorter.
TEST(ServerMixer, ConfirmWritesWaitsForTheAnswersUpToItsDeadline)
{
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    struct Case {
        const char* name;
        std::int32_t level;
        std::chrono::milliseconds deadline;
        bool confirmed;
    };
    const Case cases[] = {
        {"answered before the deadline", 40000, ConfirmPatience, true},
        {"answered after it", 45000, std::chrono::milliseconds(300), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerCtl("freeze");
        rig.mixer.ApplyLineVolume(0, -1, c.level, c.level, 0);
        std::thread thaw([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ServerCtl("thaw");
        });
        EXPECT_EQ(rig.device->ConfirmWrites(c.deadline), c.confirmed);
        thaw.join();
        EXPECT_TRUE(rig.device->ConfirmWrites(ConfirmPatience)) << "the late answers count once they come";
        const auto level = static_cast<std::uint32_t>(c.level);
        const Level written{{level, level}, false};
        EXPECT_EQ(SettledSinkLevel(TestSink, written), written);
    }
}

// The tool's own stream is the first source line while it plays, and only
// the tool's own: another program's stream is not touched.
TEST(ServerMixer, TheToolsOwnStreamIsTheFirstSourceLine)
{
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    EXPECT_FALSE(rig.Line(0).exists) << "no stream while idle";

    {
        OwnStream stream(20000);
        // The line shows the stream's level once the server has the stream
        // linked; WirePlumber may put its own level on a new stream first.
        std::vector<SinkInput> own;
        EXPECT_TRUE(rig.Until([&] {
            own = OwnInputs();
            return own.size() == 1 && !own[0].sink.empty() && rig.Line(0).exists &&
                   rig.Line(0).left == static_cast<std::int32_t>(own[0].volume[0]);
        })) << rig.Line(0);
        ASSERT_EQ(own.size(), 1u);

        rig.mixer.ApplyLineVolume(0, 0, 50000, -1, 1);
        EXPECT_TRUE(rig.device->ConfirmWrites(ConfirmPatience));
        const auto after = SettledOwnInputs([](const std::vector<SinkInput>& own) {
            return own.size() == 1 && own[0].volume == Volumes{50000, 50000} && own[0].muted;
        });
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].volume, (Volumes{50000, 50000}));
        EXPECT_TRUE(after[0].muted);
    }
    EXPECT_TRUE(rig.Until([&] { return !rig.Line(0).exists; })) << "the line goes with the stream";
}

// The guard over the server's device, driven by its change events alone
// (no timer here): a level set from outside, on the output or on the
// tool's stream, goes back to the held level.
TEST(ServerMixer, GuardHoldsOnChangeEvents)
{
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 20000}, true}));
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    OutputLevelGuard guard(rig.mixer);
    guard.Start();
    const LineState held{HeldLevel, HeldLevel, 0, true};
    EXPECT_TRUE(rig.Until([&] { return rig.Line(-1) == held; })) << rig.Line(-1);

    int handled = rig.changes.load();
    auto checkOnEvents = [&] {
        return rig.Until([&] {
            if (const int now = rig.changes.load(); now != handled) {
                handled = now;
                guard.Check();
            }
            const Level level = ReadSinkLevel(TestSink);
            const auto own = OwnInputs();
            return level.volume == Volumes{HeldLevel, HeldLevel} && !level.muted &&
                   (own.empty() || (own[0].volume[0] == HeldLevel && !own[0].muted));
        });
    };

    // Each change shows on the server before the guard is let look (it
    // checks only inside checkOnEvents): a change not yet in place would
    // read as held, and the guard would have been tested on nothing.
    SetSinkLevel(TestSink, {1000, 65000});
    ASSERT_TRUE(::Until([] { return ReadSinkLevel(TestSink).volume == Volumes{1000, 65000}; }));
    EXPECT_TRUE(checkOnEvents());
    SetSinkMute(TestSink, true);
    ASSERT_TRUE(::Until([] { return ReadSinkLevel(TestSink).muted; }));
    EXPECT_TRUE(checkOnEvents());
    {
        OwnStream stream(HeldLevel);
        ASSERT_TRUE(rig.Until([&] { return !OwnInputs().empty() && !OwnInputs()[0].sink.empty(); }));
        // WirePlumber may put a level of its own on the new stream: the
        // guard takes that back first, so the change below is the only one.
        EXPECT_TRUE(checkOnEvents());
        SetSinkInputLevel(OwnInputs()[0].index, {6554});
        ASSERT_TRUE(::Until([] {
            const auto own = OwnInputs();
            return !own.empty() && own[0].volume[0] == 6554;
        }));
        EXPECT_TRUE(checkOnEvents()) << "the stream's level is held like the output's";
        SetSinkInputMute(OwnInputs()[0].index, true);
        ASSERT_TRUE(::Until([] {
            const auto own = OwnInputs();
            return !own.empty() && own[0].muted;
        }));
        EXPECT_TRUE(checkOnEvents());
    }

    guard.Restore();
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));
}

// The tool's own stream as the player makes it, on a server that remembers
// a low level and a mute for the tool, as a volume applet leaves them
// (WirePlumber puts them on a new stream once it is there, after the level
// the player gave at connect): the guard, driven by change reports while
// the stream plays on a thread of its own as in the tool, holds the stream,
// and the tone leaves at the held level.
TEST(ServerMixer, GuardHoldsTheToolsStreamWhateverTheServerRemembers)
{
    {
        PulseSoundOutput output("", HeldLevel);
        auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
        stream->PlaySilence(600);
        const auto own = SettledOwnInputs(
            [](const std::vector<SinkInput>& own) { return own.size() == 1 && !own[0].sink.empty(); });
        ASSERT_EQ(own.size(), 1u);
        SetSinkInputLevel(own[0].index, {6554});
        SetSinkInputMute(own[0].index, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the server store it
        stream->Finish();
    }

    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    OutputLevelGuard guard(rig.mixer);
    guard.Start();
    PulseSoundOutput output("", HeldLevel);
    MonitorRecording recording;
    std::atomic<bool> played{false};
    std::string error;
    // A lead of silence, as every sequence starts with, in which the
    // server puts its remembered level on the stream.
    std::thread writer([&] {
        try {
            auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
            stream->PlaySilence(1500);
            stream->PlayImage(BuildSineToneImage(2000, 300, 127));
            stream->Finish();
        } catch (const std::exception& e) {
            error = e.what();
        }
        played = true;
    });
    int handled = rig.changes.load();
    rig.Until([&] {
        if (const int now = rig.changes.load(); now != handled) {
            handled = now;
            guard.Check();
        }
        return played.load();
    });
    writer.join();
    ASSERT_EQ(error, "");
    const std::vector<float> samples = recording.Stop();
    const auto tones = FindTones(samples, recording.Rate());
    ASSERT_EQ(tones.size(), 1u) << "a muted stream is heard as no tone, one muted for a while as a split one";
    EXPECT_GT(tones[0].amplitude, 0.9) << "the tone leaves at the held level";
    guard.Restore();
}

// The default output moves: the device wants the new one, and the guard
// gives the old one its levels back before it holds the new one. A device
// fixed to an output by name stays with it.
TEST(ServerMixer, FollowsTheDefaultOutputUnlessFixed)
{
    ServerCtl("add-sink ondrix_other");
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 30000}, false}));
    ASSERT_TRUE(SetSinkLevelSettled("ondrix_other", {{20000, 20000}, false}));
    ServerRig following;
    ServerRig fixed(TestSink);
    ASSERT_TRUE(following.Until([&] { return following.device->Connected(); }));
    ASSERT_TRUE(fixed.Until([&] { return fixed.device->Connected(); }));
    OutputLevelGuard guard(following.mixer);
    guard.Start();

    SetDefaultSink("ondrix_other");
    ASSERT_TRUE(following.Until([&] { return following.device->WantedOutputName() == "ondrix_other"; }));
    guard.Check();
    EXPECT_EQ(following.device->OutputName(), "ondrix_other");
    EXPECT_EQ(SettledSinkLevel("ondrix_other", HeldOutput), HeldOutput);
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 30000}, false}), (Level{{30000, 30000}, false}));

    // The fixed device has seen the same change report and stays.
    EXPECT_TRUE(fixed.Until([&] { return fixed.device->WantedOutputName() == TestSink; }));

    guard.Restore();
    EXPECT_EQ(SettledSinkLevel("ondrix_other", {{20000, 20000}, false}), (Level{{20000, 20000}, false}));
    SetDefaultSink(TestSink);
}

// The tool's own stream plays on another output than the one the device
// was told is the default (a connection may be told an old default for a
// while): the output the tones go to is the one held, and the one left
// behind gets its levels back.
TEST(ServerMixer, HoldsTheOutputTheToolsStreamPlaysOn)
{
    ServerCtl("add-sink ondrix_third");
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 30000}, false}));
    ASSERT_TRUE(SetSinkLevelSettled("ondrix_third", {{20000, 20000}, false}));
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    OutputLevelGuard guard(rig.mixer);
    guard.Start();
    EXPECT_EQ(rig.device->OutputName(), TestSink);
    {
        OwnStream stream(HeldLevel, "ondrix_third");
        ASSERT_TRUE(rig.Until([&] { return rig.device->WantedOutputName() == "ondrix_third"; }));
        guard.Check();
        EXPECT_EQ(SettledSinkLevel("ondrix_third", HeldOutput), HeldOutput);
        EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 30000}, false}), (Level{{30000, 30000}, false}));
    }
    // The stream ends and the server still names the old default: the
    // device stays with the output the tones went to.
    ASSERT_TRUE(rig.Until([&] { return !rig.Line(0).exists; }));
    guard.Check();
    EXPECT_EQ(rig.device->OutputName(), "ondrix_third");
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 30000}, false}), (Level{{30000, 30000}, false}));
    guard.Restore();
    EXPECT_EQ(SettledSinkLevel("ondrix_third", {{20000, 20000}, false}), (Level{{20000, 20000}, false}));
}

// The default moves while the tool's stream plays (a headset chosen during
// a send): the tones stay on their output and it stays held; once the
// stream has ended, the new default is held and the old output gets its
// levels back, as when idle. pipewire-pulse 0.3.65 goes on telling a
// connected client the old default, so there is nothing to follow there.
TEST(ServerMixer, ADefaultNamedDuringASendIsFollowedAfterIt)
{
    if (TestServerKind() == "pipewire")
        GTEST_SKIP() << "pipewire-pulse 0.3.65 keeps an old default for a connected client";
    ServerCtl("add-sink ondrix_fourth");
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 30000}, false}));
    ASSERT_TRUE(SetSinkLevelSettled("ondrix_fourth", {{20000, 20000}, false}));
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    OutputLevelGuard guard(rig.mixer);
    guard.Start();
    {
        // The tool's own stream, which stays where it began as the server
        // moves other streams to a new default.
        // It plays until the checks below are done, however long a busy
        // machine takes over them.
        PulseSoundOutput output("", HeldLevel);
        std::atomic<bool> checked{false};
        std::thread writer([&] {
            auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
            for (int i = 0; i < 600 && !checked; ++i)
                stream->PlaySilence(100);
            stream->Finish();
        });
        ASSERT_TRUE(rig.Until([&] { return rig.Line(0).exists; }));
        SetDefaultSink("ondrix_fourth");
        ASSERT_TRUE(rig.Until([&] { return DefaultSinkName() == "ondrix_fourth"; }));
        // The device has had the report by now, or has it soon.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rig.device->Refresh();
        guard.Check();
        EXPECT_EQ(rig.device->OutputName(), TestSink) << "the tones' output stays held while they play";
        EXPECT_EQ(SettledSinkLevel(TestSink, HeldOutput), HeldOutput);
        checked = true;
        writer.join();
    }
    ASSERT_TRUE(rig.Until([&] { return !rig.Line(0).exists; }));
    EXPECT_TRUE(rig.Until([&] { return rig.device->WantedOutputName() == "ondrix_fourth"; }));
    guard.Check();
    EXPECT_EQ(rig.device->OutputName(), "ondrix_fourth");
    EXPECT_EQ(SettledSinkLevel("ondrix_fourth", HeldOutput), HeldOutput);
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 30000}, false}), (Level{{30000, 30000}, false}));
    guard.Restore();
    EXPECT_EQ(SettledSinkLevel("ondrix_fourth", {{20000, 20000}, false}), (Level{{20000, 20000}, false}));
    SetDefaultSink(TestSink);
}

// Another client's write, confirmed to it, reaches the device's picture by
// a report and a question of the device's own a while later; asked to read
// afresh after it, the device shows it once ReadAfreshDone says so.
TEST(ServerMixer, ReadAfreshHoldsWhatAnotherClientHadWritten)
{
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    // The other client writes as a mend of left levels does.
    ServerRig other(TestSink);
    ASSERT_TRUE(other.Until([&] { return other.device->Connected() && !other.device->Destinations().empty(); }));
    const auto otherVolume = other.device->Destinations()[0].line.controls[0].id;
    for (const std::int32_t level : {31000, 17000, 52000}) {
        SCOPED_TRACE(level);
        other.device->WriteControl(otherVolume, {level, level});
        ASSERT_TRUE(other.device->ConfirmWrites(std::chrono::seconds(5)));
        rig.device->ReadAfresh();
        ASSERT_TRUE(::Until([&] {
            rig.device->Refresh();
            return rig.device->ReadAfreshDone();
        }));
        // The picture as it stood when the device said it was done.
        const auto& destinations = rig.device->Destinations();
        ASSERT_EQ(destinations.size(), 1u);
        const auto id = destinations[0].line.controls[0].id;
        EXPECT_EQ(rig.device->ReadControl(id, 2), (std::vector<std::int32_t>{level, level}));
    }
}

// The server goes away and comes back: the device shows no lines meanwhile,
// and holds again once it is back, with the user's level kept for the
// close even though the server now remembers the held one.
TEST(ServerMixer, ServerRestartIsHeldAgain)
{
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 20000}, false}));
    ServerRig rig;
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected(); }));
    OutputLevelGuard guard(rig.mixer);
    guard.Start();

    ServerCtl("stop");
    EXPECT_TRUE(rig.Until([&] { return !rig.device->Connected(); }));
    guard.Check();
    EXPECT_TRUE(rig.device->Destinations().empty());

    ServerCtl("start");
    SetSinkLevel(TestSink, {65000, 65000}); // what a server that remembers would have
    SetSinkMute(TestSink, true);
    // The guard checks once the device shows the remembered state, as its
    // next check after the change report does in the tool. Checked on an
    // earlier picture, it would find nothing to do yet.
    const LineState remembered{65000, 65000, 1, true};
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected() && rig.Line(-1) == remembered; })) << rig.Line(-1);
    // From here on checked after every change report, as the tool checks: a
    // server just back may still be settling its default and its outputs
    // when the guard first looks (PipeWire names a placeholder output while
    // it has no other), and a check on that picture is followed by others.
    int handled = -1;
    EXPECT_TRUE(rig.Until([&] {
        if (const int now = rig.changes.load(); now != handled) {
            handled = now;
            guard.Check();
        }
        return ReadSinkLevel(TestSink) == HeldOutput;
    })) << ReadSinkLevel(TestSink);

    guard.Restore();
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));
}

// Started before the server (a login race): no lines and no error at
// first, then the output is saved and held once the server is up. The
// device is fixed to the output here, so the test can wait until the
// device has seen the user's level before the guard looks.
// Registered to run with the server started late.
TEST(ServerMixerLate, AServerThatComesUpLaterIsHeld)
{
    ServerRig rig(TestSink);
    EXPECT_FALSE(rig.device->Connected());
    OutputLevelGuard guard(rig.mixer);
    guard.Start();
    EXPECT_TRUE(rig.device->Destinations().empty());

    ServerCtl("start");
    SetSinkLevel(TestSink, {30000, 20000});
    ASSERT_TRUE(rig.Until([&] { return rig.device->Connected() && rig.Line(-1).left == 30000; }));
    guard.Check();
    EXPECT_EQ(guard.SavedMasterLevels.at(0), 30000);
    EXPECT_EQ(SettledSinkLevel(TestSink, HeldOutput), HeldOutput);
    guard.Restore();
    EXPECT_EQ(SettledSinkLevel(TestSink, {{30000, 20000}, false}), (Level{{30000, 20000}, false}));
}
