// Every send checked at the output, on a real server: the check follows
// the output's monitor live, says the send was heard when it was, and
// fails it where the monitor shows what the device would hear wrong.
// Faults are made as a desktop makes them: a stalled server, another
// program's sound, a new default, an output suspended or unplugged.
#include "check/checked_output.h"
#include "listener/tone_detector.h"
#include "player/pulse_sound_output.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "support/checked_send.h"
#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

constexpr std::uint32_t HeldLevel = 65000;

std::vector<std::uint8_t> Tone(std::int32_t ms, std::int32_t hz = 2000, std::uint8_t amplitude = 127)
{
    return BuildSineToneImage(hz, ms, amplitude);
}

using Outcome = CheckedSendOutcome;

// The short checked send of the test support on `output`, for tones at the
// held level.
Outcome Send(PulseSoundOutput& output, std::int32_t gapMs = 400, const std::function<void()>& during = {})
{
    return SendShortCheckedPattern(output, HeldToneAmplitude(HeldLevel), gapMs, during);
}

// The tones a recording holds, as the device would find them.
std::vector<ToneDetector::Segment> Tones(MonitorRecording& recording)
{
    const std::vector<float> samples = recording.Stop();
    return FindTones(samples, recording.Rate());
}

void After(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(SendCheck, ACleanSendIsHeardAndTheRecordingLeavesItsTimingAlone)
{
    PulseSoundOutput output("", HeldLevel);
    MonitorRecording recording(SinkRate());
    const Outcome outcome = Send(output);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);

    const auto tones = Tones(recording);
    ASSERT_EQ(tones.size(), 2u);
    const double rate = recording.Rate();
    const auto ms = [&](std::int64_t n) { return static_cast<double>(n) * 1000 / rate; };
    // The timing targets of one stream hold while the check records.
    EXPECT_NEAR(ms(tones[0].end - tones[0].start), 2000, 1);
    EXPECT_NEAR(ms(tones[1].end - tones[1].start), 1000, 1);
    EXPECT_NEAR(ms(tones[1].start - tones[0].end), 400, 2);
}

// The server's pulse process stopped for 300 ms mid-tone. PipeWire then
// leaves a hole of about that length at the output, and pipewire-pulse's
// recordings (parec's and the check's alike) lose the blocks of the stalled
// cycles, so they hold a hole of a block and a tone a block short;
// PulseAudio's null sink pauses with the server and leaves none. Whatever
// the monitor shows, the check agrees with it.
TEST(SendCheck, AStalledServerFailsTheSendExactlyWhenTheOutputHasAHole)
{
    const pid_t server = ServerPulsePid();
    PulseSoundOutput output("", HeldLevel);
    MonitorRecording recording(SinkRate());
    const Outcome outcome = Send(output, 400, [server] {
        After(1600); // the first tone sounds from about 0.6 s to 2.6 s after the stream opens
        kill(server, SIGSTOP);
        After(300);
        kill(server, SIGCONT);
    });
    const auto tones = Tones(recording);
    const bool hole = tones.size() > 2;
    std::printf("%s: the monitor holds %zu tones, %s; the check: %s\n", TestServerKind().c_str(), tones.size(),
                hole ? "a hole" : "no hole", outcome.error.empty() ? "heard" : outcome.error.c_str());
    if (hole) {
        EXPECT_NE(outcome.error.find("eine Lücke von"), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.check, PatternCheck::Failed);
    } else {
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.check, PatternCheck::Heard);
    }
}

TEST(SendCheck, AnotherProgramsToneInAGapFailsTheSend)
{
    PulseSoundOutput output("", HeldLevel);
    PulseSoundOutput other("", HeldLevel);
    const Outcome outcome = Send(output, 2000, [&other] {
        // Heard from about 3.3 s on, in the middle of the 2 s gap that
        // follows the first tone (0.6 s to 2.6 s).
        auto stream = other.OpenStream(ToneSampleRate, ToneChannels);
        stream->PlaySilence(3300);
        stream->PlayImage(Tone(300));
        stream->Finish();
    });
    EXPECT_NE(outcome.error.find("In der Pause nach Ton 1 erklang ein 2000-Hz-Ton von 300 ms"), std::string::npos)
        << outcome.error;
    EXPECT_EQ(outcome.check, PatternCheck::Failed);
}

// Another program's faint tone in the gap after the first tone: whatever
// the device's detector would count, near 2000 Hz and from half its
// weakest tone (-46 dBFS) up, fails the send; other pitches, however loud,
// and quieter 2000 Hz do not.
TEST(SendCheckBand, SoundInTheTonesBandInAGapFailsTheSendOtherSoundDoesNot)
{
    struct Case {
        std::int32_t hz;
        double dbfs;
        bool fails;
    };
    for (const Case& c : {Case{2000, -40, true}, Case{1990, -40, true}, Case{2010, -40, true}, Case{2000, -50, false},
                          Case{700, -20, false}}) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.dbfs) + " dBFS");
        PulseSoundOutput output("", HeldLevel);
        // From about 3.3 s on, early in the 3 s gap after the first tone
        // (0.6 s to 2.6 s): pacat may start late on a busy machine, and
        // its tone still ends two seconds before the gap does.
        const Outcome outcome = Send(output, 3000, [&] { ASSERT_TRUE(PlayOtherTone(3300, 300, c.hz, c.dbfs)); });
        std::printf("%s, %d Hz at %.0f dBFS: %s\n", TestServerKind().c_str(), c.hz, c.dbfs,
                    outcome.error.empty() ? "heard" : outcome.error.c_str());
        if (c.fails) {
            EXPECT_NE(outcome.error.find("In der Pause nach Ton 1 erklang ein "), std::string::npos) << outcome.error;
            EXPECT_EQ(outcome.check, PatternCheck::Failed);
        } else {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.check, PatternCheck::Heard);
        }
    }
}

// Broadband noise at -6 dB of the tones under the whole send: the tones
// still carry most of the sound, and their level is their own.
TEST(SendCheckBand, NoiseUnderTheTonesIsNoFault)
{
    PulseSoundOutput output("", HeldLevel);
    const double rms = HeldToneAmplitude(HeldLevel) / std::sqrt(2.0) / 2;
    const Outcome outcome = Send(output, 400, [rms] {
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, static_cast<float>(rms));
        std::vector<float> samples(static_cast<std::size_t>(5.5 * OtherSoundRate));
        for (float& sample : samples)
            sample = noise(random);
        ASSERT_TRUE(PlayOtherSound(samples));
    });
    std::printf("%s, noise at -6 dB: %s\n", TestServerKind().c_str(), outcome.error.empty() ? "heard" : outcome.error.c_str());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);
}

// The monitor's own settings are the user's, and no fault of the output: a
// muted monitor leaves the send unchecked (never failed), one at 50 % is
// allowed for, and both are left as they were.
TEST(SendCheckBand, TheMonitorsOwnMuteAndVolumeAreNoFaultsOfTheOutput)
{
    const std::string monitor = std::string(TestSink) + ".monitor";
    const auto show = [&](const std::string& what) {
        return RunCommand("LC_ALL=C pactl get-source-" + what + " " + monitor);
    };
    RunCommand("pactl set-source-mute " + monitor + " 1");
    ASSERT_TRUE(Until([&] { return show("mute").find("yes") != std::string::npos; }));
    {
        PulseSoundOutput output("", HeldLevel);
        CheckedOutput checked(output, HeldToneAmplitude(HeldLevel));
        auto stream = checked.OpenStream(ToneSampleRate, ToneChannels);
        stream->PlaySilence(600);
        stream->PlayImage(Tone(1000));
        checked.EndPattern();
        EXPECT_NO_THROW(stream->Finish());
        EXPECT_EQ(checked.Pattern(0), PatternCheck::Unchecked);
        EXPECT_NE(checked.UncheckedReason().find("muted"), std::string::npos) << checked.UncheckedReason();
        EXPECT_EQ(checked.WhyUnchecked(), UncheckedCause::MonitorMuted);
    }
    EXPECT_NE(show("mute").find("yes"), std::string::npos) << "the user's mute stays";
    RunCommand("pactl set-source-mute " + monitor + " 0");
    ASSERT_TRUE(Until([&] { return show("mute").find("no") != std::string::npos; }));

    RunCommand("pactl set-source-volume " + monitor + " 32768");
    ASSERT_TRUE(Until([&] { return show("volume").find(" 32768 ") != std::string::npos; })) << show("volume");
    {
        PulseSoundOutput output("", HeldLevel);
        const Outcome outcome = Send(output);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.check, PatternCheck::Heard);
    }
    EXPECT_NE(show("volume").find(" 32768 "), std::string::npos) << "the user's volume stays: " << show("volume");
    RunCommand("pactl set-source-volume " + monitor + " 65536");
    EXPECT_TRUE(Until([&] { return show("volume").find(" 65536 ") != std::string::npos; })) << show("volume");
}

// Speech-band sound over a tone: the device's detector weighs the 2000 Hz
// share of each 10 ms; while the tone carries most of the power it is one
// tone, as at -10 dB here, and the check has nothing to say. Sound as loud
// as the tone would split it for the device, and the check with it.
TEST(SendCheck, QuieterSpeechBandSoundOverAToneIsNoFault)
{
    PulseSoundOutput output("", HeldLevel);
    PulseSoundOutput other("", HeldLevel);
    MonitorRecording recording(SinkRate());
    const Outcome outcome = Send(output, 400, [&other] {
        auto stream = other.OpenStream(ToneSampleRate, ToneChannels);
        stream->PlaySilence(900);
        stream->PlayImage(Tone(800, 500, 40));
        stream->Finish();
    });
    const auto tones = Tones(recording);
    EXPECT_EQ(tones.size(), 2u) << "the device hears two tones";
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);
}

// The check's own recording stream at a lowered level, as the server puts
// a level it remembers for the application on every new recording of it
// (or another program lowered it): the check hears the tones at their
// level all the same, so a clean send is no fault.
TEST(SendCheck, ALoweredRememberedRecordingLevelIsNoFault)
{
    PulseSoundOutput output("", HeldLevel);
    // The level the server will remember (-31 dB): lowered on the check's
    // recording while a first send runs.
    // Set until the recording shows it: a level not in place would leave
    // nothing remembered, and the second send would test nothing.
    Send(output, 400, [] {
        ASSERT_TRUE(Until([&] {
            for (const SourceOutput& recording : ListSourceOutputs())
                if (recording.pid == getpid() && recording.applicationName == "Ondrix") {
                    const std::vector<std::uint32_t> lowered(recording.volume.size(), 20000);
                    if (recording.volume == lowered)
                        return true;
                    try {
                        SetSourceOutputLevel(recording.index, lowered);
                    } catch (const ServerError&) {
                        // gone between the listing and the set
                    }
                }
            return false;
        }, Patience, std::chrono::milliseconds(100)));
    });
    // WirePlumber writes what it remembers a second after the last change.
    After(2000);

    const Outcome outcome = Send(output);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);
}

// A send stays on the output it began on, and is checked there; the next
// send follows the new default.
TEST(SendCheck, ANewDefaultMidPatternTakesTheNextSendNotThisOne)
{
    ServerCtl("add-sink other");
    PulseSoundOutput output("", HeldLevel);
    // The outputs the tool's stream was seen on, from a second before the
    // end of the first tone to the end of the send.
    const auto watch = [](std::vector<std::string>& seen) {
        After(1600);
        for (int i = 0; i < 20; ++i) {
            for (const SinkInput& input : ListSinkInputs())
                if (input.pid == getpid())
                    seen.push_back(input.sink);
            After(100);
        }
    };
    std::vector<std::string> before;
    const Outcome outcome = Send(output, 400, [&] {
        After(1500);
        SetDefaultSink("other");
        watch(before);
    });
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);
    ASSERT_FALSE(before.empty());
    for (const std::string& sink : before)
        EXPECT_EQ(sink, TestSink) << "the whole pattern on the first output";

    std::vector<std::string> after;
    const Outcome next = Send(output, 400, [&] { watch(after); });
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.check, PatternCheck::Heard);
    ASSERT_FALSE(after.empty());
    for (const std::string& sink : after)
        EXPECT_EQ(sink, "other") << "the next send on the new default";
    SetDefaultSink(TestSink);
}

// An output named by the user is checked at its own monitor, not at the
// default's.
TEST(SendCheck, ANamedOutputIsCheckedAtItsOwnMonitor)
{
    ServerCtl("add-sink named");
    PulseSoundOutput output("named", HeldLevel);
    const Outcome outcome = Send(output);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Heard);
}

TEST(SendCheck, AnOutputSuspendedOrRemovedMidPatternFailsTheSend)
{
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    const std::vector<Case> cases{
        {"suspended", [] { SuspendSink("gone", true); }},
        {"removed", [] { RemoveSink("gone"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerCtl("add-sink gone");
        PulseSoundOutput output("gone", HeldLevel);
        const Outcome outcome = Send(output, 400, [&c] {
            After(1500);
            c.fault();
        });
        EXPECT_NE(outcome.error, "") << "never \"fertig\"";
        EXPECT_NE(outcome.check, PatternCheck::Heard);
        std::printf("%s, %s: %s\n", TestServerKind().c_str(), c.what, outcome.error.c_str());
        try {
            RemoveSink("gone");
        } catch (const std::exception&) {
            // Removed by the case already.
        }
    }
}

} // namespace
