// The device listens behind the default output: where that output is a
// filter (a remapped output, an equaliser) or a combined output, on a real
// server, the check hears the device outputs at the end of the path, and
// a path it cannot follow leaves the send unchecked.
#include "check/checked_output.h"
#include "guard/output_level_guard.h"
#include "listener/tone_detector.h"
#include "mixer/audio_mixer.h"
#include "mixer/mixer_device_choice.h"
#include "mixer/pulse_mixer_device.h"
#include "player/pulse_sound_output.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "support/checked_send.h"
#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t HeldLevel = 65000;
// 30 % on the server's cubic scale: about -31 dB.
constexpr std::uint32_t Low = 19661;

// A module of the server's, loaded for one test and unloaded after it; the
// test output is the default again afterwards.
class Module {
public:
    explicit Module(const std::string& words) : index_(RunCommand("LC_ALL=C pactl load-module " + words))
    {
        while (!index_.empty() && (index_.back() == '\n' || index_.back() == ' '))
            index_.pop_back();
        if (index_.empty())
            throw ServerError("could not load " + words);
    }
    ~Module()
    {
        SetDefaultSink(TestSink);
        RunCommand("LC_ALL=C pactl unload-module " + index_ + " 2>/dev/null");
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

private:
    std::string index_;
};

bool SinkThere(const std::string& name)
{
    return RunCommand("LC_ALL=C pactl list short sinks").find("\t" + name + "\t") != std::string::npos;
}

// A device output of its own for a test: a null sink, at `level`.
struct DeviceOutput {
    DeviceOutput(const std::string& name, std::uint32_t level) : name(name)
    {
        if (!SinkThere(name))
            ServerCtl("add-sink " + name);
        SetSinkMute(name, false);
        SetSinkLevel(name, {level, level});
        SettledSinkLevel(name, {{level, level}, false});
    }
    std::string name;
};

// The default made `name`, once other clients see it.
void UseAsDefault(const std::string& name)
{
    if (!Until([&] { return SinkThere(name); }))
        throw ServerError(name + " did not appear");
    SetDefaultSink(name);
    if (!Until([&] { return DefaultSinkName() == name; }))
        throw ServerError(name + " did not become the default");
}

using Outcome = CheckedSendOutcome;

// The short checked send of the test support on the default output; what
// it ended with is printed, for the test's log.
Outcome Send(const std::function<void()>& during = {})
{
    PulseSoundOutput output("", HeldLevel);
    const Outcome outcome = SendShortCheckedPattern(output, HeldToneAmplitude(HeldLevel), 400, during);
    std::printf("%s: %s%s\n", TestServerKind().c_str(),
                outcome.error.empty() ? "no error" : outcome.error.c_str(),
                outcome.unchecked.empty() ? "" : (", unchecked: " + outcome.unchecked).c_str());
    return outcome;
}

// A send over "path_device" at `level`: heard at full level, failed as too
// quiet at that device at Low.
void ExpectJudgedAsTheDeviceHeard(const Outcome& outcome, std::uint32_t level)
{
    if (level == Low) {
        EXPECT_NE(outcome.error.find("zu leise"), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.error.find("path_device"), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.check, PatternCheck::Failed);
    } else {
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.check, PatternCheck::Heard);
    }
}

// The check alone, with nothing holding the levels: what the device hears
// decides, not what the filter's monitor shows. A remapped output, and an
// echo canceller (its microphone another null sink's monitor) with the
// servers' pass-through canceller: the path is the case here, and a real
// canceller's CPU on a busy machine leaves holes in what the device gets,
// which the check rightly reports.
TEST(DevicePathCheck, AFilterDefaultIsCheckedAtItsDevice)
{
    const DeviceOutput microphone("path_mic", 65536u);
    const std::pair<const char*, const char*> filters[] = {
        {"path_remap", "module-remap-sink sink_name=path_remap master=path_device"},
        {"path_echo", "module-echo-cancel aec_method=null sink_name=path_echo source_name=path_echo_source "
                      "sink_master=path_device source_master=path_mic.monitor"},
    };
    for (const auto& [filter, words] : filters) {
        for (const std::uint32_t level : {65536u, Low}) {
            SCOPED_TRACE(std::string(filter) + " over the device at " + std::to_string(level));
            const DeviceOutput device("path_device", level);
            const Module module(words);
            UseAsDefault(filter);
            ExpectJudgedAsTheDeviceHeard(Send(), level);
        }
    }
}

TEST(DevicePathCheck, ACombinedDefaultIsCheckedAtEachDevice)
{
    // Each device low in turn: the one that is fails the send.
    for (const bool firstLow : {false, true}) {
        SCOPED_TRACE(firstLow ? "the first device low" : "the second device low");
        const DeviceOutput first("path_a", firstLow ? Low : 65536u);
        const DeviceOutput second("path_b", firstLow ? 65536u : Low);
        const Module both("module-combine-sink sink_name=path_both slaves=path_a,path_b");
        UseAsDefault("path_both");
        const Outcome outcome = Send();
        EXPECT_NE(outcome.error.find("zu leise"), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.error.find(firstLow ? "\"path_a\"" : "\"path_b\""), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.check, PatternCheck::Failed);
    }
    const DeviceOutput first("path_a", 65536u);
    const DeviceOutput second("path_b", 65536u);
    const Module both("module-combine-sink sink_name=path_both slaves=path_a,path_b");
    UseAsDefault("path_both");
    const Outcome outcome = Send();
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);
}

// PipeWire's own loopback as a virtual output over `target` (what
// equalisers and filter chains set up in front of a device): a sink of no
// class of its own whose playback stream, in its link group, plays into the
// target. Ends with the test; the test output is the default again.
class Loopback {
public:
    Loopback(const std::string& name, const std::string& target)
    {
        const std::string capture = "--capture-props=media.class=Audio/Sink node.name=" + name;
        const std::string playback =
            "--playback-props=node.name=" + name + "_playback target.object=" + target + " node.target=" + target;
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execlp("pw-loopback", "pw-loopback", capture.c_str(), playback.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0)
            throw ServerError("cannot start pw-loopback");
        if (!Until([&] { return SinkThere(name) && PlaysInto(name + "_playback", target); }))
            throw ServerError("pw-loopback did not come to play into " + target);
    }
    ~Loopback()
    {
        SetDefaultSink(TestSink);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

private:
    // The stream of that node name plays into the sink `sink`.
    static bool PlaysInto(const std::string& node, const std::string& sink)
    {
        const std::string sinks = RunCommand("LC_ALL=C pactl list short sinks");
        const auto at = sinks.find("\t" + sink + "\t");
        if (at == std::string::npos)
            return false;
        const std::string index = sinks.substr(sinks.rfind('\n', at) + 1, at - sinks.rfind('\n', at) - 1);
        const std::string streams = RunCommand("LC_ALL=C pactl list sink-inputs");
        const auto named = streams.find("node.name = \"" + node + "\"");
        if (named == std::string::npos)
            return false;
        const auto block = streams.rfind("Sink Input #", named);
        const auto line = streams.find("\tSink: ", block);
        return line != std::string::npos && line < named &&
               streams.compare(line + 7, index.size() + 1, index + "\n") == 0;
    }

    pid_t pid_ = -1;
};

TEST(DevicePathCheck, APipeWireLoopbackDefaultIsCheckedAtItsDevice)
{
    if (TestServerKind() != "pipewire")
        GTEST_SKIP() << "a PipeWire client";
    for (const std::uint32_t level : {65536u, Low}) {
        SCOPED_TRACE(level);
        const DeviceOutput device("path_device", level);
        const Loopback loop("path_loop", "path_device");
        UseAsDefault("path_loop");
        ExpectJudgedAsTheDeviceHeard(Send(), level);
    }
}

// A filter that says it passes its sound on, and not where.
TEST(DevicePathCheck, AVirtualOutputThatCannotBeFollowedLeavesTheSendUnchecked)
{
    const Module odd("module-null-sink sink_name=path_odd sink_properties=device.class=filter");
    UseAsDefault("path_odd");
    const Outcome outcome = Send();
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Unchecked);
    EXPECT_NE(outcome.unchecked.find("cannot be found"), std::string::npos) << outcome.unchecked;
    EXPECT_EQ(outcome.cause, UncheckedCause::DeviceNotFound);
}

// The guard as the window runs it, on a thread of its own: started, then
// checked on that thread whenever the server's mixer reports a change,
// and restored when it ends.
class GuardThread {
public:
    GuardThread() : thread_([this] { Run(); })
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~GuardThread() { Close(); }
    GuardThread(const GuardThread&) = delete;
    GuardThread& operator=(const GuardThread&) = delete;

    // Ends the guard: true when its restore was confirmed.
    bool Close()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return restored_;
    }

    // What the guard last told its keeper.
    std::vector<SavedOutput> Told()
    {
        std::lock_guard lock(mutex_);
        return told_;
    }

private:
    void Run()
    {
        TAudioMixer mixer(OpenMixerDevice(OpenPulseMixerDevice(""), [] { return std::unique_ptr<MixerDevice>(); }));
        OutputLevelGuard guard(mixer);
        guard.Watch([this] {
            {
                std::lock_guard lock(mutex_);
                due_ = true;
            }
            changed_.notify_all();
        });
        guard.SetSavedHandler([this](const std::vector<SavedOutput>& outputs) {
            std::lock_guard lock(mutex_);
            told_ = outputs;
        });
        guard.Start();
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        while (!stop_) {
            changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return due_ || stop_; });
            due_ = false;
            lock.unlock();
            guard.Check();
            lock.lock();
        }
        lock.unlock();
        restored_ = guard.Restore();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, due_ = false, stop_ = false;
    std::vector<SavedOutput> told_;
    bool restored_ = false;
    std::thread thread_;
};

bool Told(GuardThread& guard, const std::string& output, std::uint32_t level)
{
    for (const SavedOutput& saved : guard.Told())
        if (saved.output == "server:" + output)
            return saved.levels == ChannelLevels{static_cast<std::int32_t>(level), static_cast<std::int32_t>(level)};
    return false;
}

// The device under a remapped default at 30 %: held at the held level while
// the guard runs, put back at once when lowered mid-lead, and at 30 %
// exactly after the close. The check hears the device: where its
// recording shows the lowered moment as a hole the device would count,
// the send fails; where it shows none, the send was heard.
TEST(DevicePathGuard, ARemappedDefaultsDeviceIsHeldCheckedAndPutBack)
{
    const DeviceOutput device("path_device", Low);
    const Module remap("module-remap-sink sink_name=path_remap master=path_device");
    UseAsDefault("path_remap");
    SetSinkLevel("path_remap", {40000, 40000});
    ASSERT_TRUE(SetSinkLevelSettled("path_remap", {{40000, 40000}, false}));
    {
        GuardThread guard;
        ASSERT_TRUE(Until([] { return IsHeld("path_device") && IsHeld("path_remap"); }));
        EXPECT_TRUE(Told(guard, "path_device", Low)) << "the keeper knows the device's own level";
        EXPECT_TRUE(Told(guard, "path_remap", 40000));

        MonitorRecording heard(SinkRate(), "path_device");
        bool putBack = false;
        const Outcome outcome = Send([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1600)); // inside the 2 s tone
            SetSinkLevel("path_device", {6554, 6554});
            putBack = Until([] { return IsHeld("path_device"); });
        });
        EXPECT_TRUE(putBack) << "lowered mid-lead, back at once";
        const std::vector<float> samples = heard.Stop();
        const auto tones = FindTones(samples, heard.Rate());
        std::printf("%s: the device's monitor holds %zu tones\n", TestServerKind().c_str(), tones.size());
        if (tones.size() == 2) {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.check, PatternCheck::Heard);
        } else {
            EXPECT_NE(outcome.error, "");
            EXPECT_EQ(outcome.check, PatternCheck::Failed);
        }
        EXPECT_TRUE(guard.Close());
    }
    EXPECT_EQ(SettledSinkLevel("path_device", {{Low, Low}, false}), (Level{{Low, Low}, false}));
    EXPECT_EQ(SettledSinkLevel("path_remap", {{40000, 40000}, false}), (Level{{40000, 40000}, false}));
}

// A combined default over two devices at levels of their own: both held
// and both heard, both put back.
TEST(DevicePathGuard, BothDevicesOfACombinedDefaultAreHeldAndChecked)
{
    constexpr std::uint32_t Half = 52016; // 50 %
    const DeviceOutput first("path_a", Low);
    const DeviceOutput second("path_b", Half);
    const Module both("module-combine-sink sink_name=path_both slaves=path_a,path_b");
    UseAsDefault("path_both");
    {
        GuardThread guard;
        ASSERT_TRUE(Until([] { return IsHeld("path_a") && IsHeld("path_b") && IsHeld("path_both"); }));
        EXPECT_TRUE(Told(guard, "path_a", Low));
        EXPECT_TRUE(Told(guard, "path_b", Half));
        const Outcome outcome = Send();
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.check, PatternCheck::Heard);
        EXPECT_TRUE(guard.Close());
    }
    EXPECT_EQ(SettledSinkLevel("path_a", {{Low, Low}, false}), (Level{{Low, Low}, false}));
    EXPECT_EQ(SettledSinkLevel("path_b", {{Half, Half}, false}), (Level{{Half, Half}, false}));
}

} // namespace
