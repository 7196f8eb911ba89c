// The sound server's output, tested by what its monitor heard: tones and
// silences of one stream come out sample-exact, without a hole or a click;
// the stream starts at the held level; and
// every way the output can fail ends the stream with its own German text.
#include "listener/tone_detector.h"
#include "player/alsa_sound_output.h"
#include "player/pulse_sound_output.h"
#include "player/sound_output_choice.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

constexpr std::uint32_t HeldLevel = 65000;

struct Heard {
    std::vector<float> samples;
    unsigned rate;
    std::vector<ToneDetector::Segment> tones;

    double Ms(std::int64_t samplesCount) const { return static_cast<double>(samplesCount) * 1000.0 / rate; }
    double LengthMs(std::size_t i) const { return Ms(tones[i].end - tones[i].start); }
    double GapMs(std::size_t i) const { return Ms(tones[i + 1].start - tones[i].end); }
    // The loudest sample from `fromMs` after the end of tone i up to
    // `untilMs` before the next tone (or the end of the recording).
    float LoudestAfter(std::size_t i, double fromMs, double untilMs) const
    {
        const auto from = tones[i].end + static_cast<std::int64_t>(fromMs * rate / 1000.0);
        auto to = i + 1 < tones.size() ? tones[i + 1].start : static_cast<std::int64_t>(samples.size());
        to -= static_cast<std::int64_t>(untilMs * rate / 1000.0);
        float loudest = 0;
        for (auto n = from; n < to; ++n)
            loudest = std::max(loudest, std::fabs(samples[static_cast<std::size_t>(n)]));
        return loudest;
    }
};

Heard Analyse(MonitorRecording& recording)
{
    Heard heard{recording.Stop(), recording.Rate(), {}};
    heard.tones = FindTones(heard.samples, heard.rate);
    return heard;
}

// Where the sink resamples the stream, the hard edges of a tone ring through
// the resampler's band limit for about 0.7 ms either side (a tenth of full scale
// at most, gone by then). That is the shape of the tone itself, not a click:
// a click is a step that stays. At the tone's own rate nothing resamples,
// and silence starts with the next sample.
double SettleMs(unsigned sinkRate) { return sinkRate == static_cast<unsigned>(ToneSampleRate) ? 0.1 : 1.0; }

// How far a heard tone's length may stray from the image's: 0.15 ms
// measured, at the tones' own rate and where the sink resamples, on both
// servers. A last tone that loses the sink's final resampler block when
// the stream ends on it (0.8 to 1.4 ms) must show.
constexpr double LengthToleranceMs = 0.5;
// ALSA's route through the server's plugin ends its stream on the last
// tone's last sample, and a resampling sink then drops 0.84 ms of it (as
// measured at 44.1 kHz); the device's own tolerance is far wider.
constexpr double AlsaLengthToleranceMs = 1.0;

std::vector<std::uint8_t> Tone(std::int32_t ms) { return BuildSineToneImage(2000, ms, 127); }

std::vector<SinkInput> OwnStreams()
{
    std::vector<SinkInput> own;
    for (SinkInput& input : ListSinkInputs())
        if (input.pid == getpid())
            own.push_back(std::move(input));
    return own;
}

// This process's streams once the server lists `count` of them, each
// linked to a sink; as they stand when Patience has passed.
std::vector<SinkInput> SettledOwnStreams(std::size_t count)
{
    std::vector<SinkInput> own;
    Until([&] {
        own = OwnStreams();
        return own.size() == count &&
               std::all_of(own.begin(), own.end(), [](const SinkInput& input) { return !input.sink.empty(); });
    });
    return own;
}

std::string ErrorText(const std::function<void()>& play)
{
    try {
        play();
    } catch (const SoundOutputError& e) {
        return e.what();
    }
    return "(no error)";
}

// The two outputs the tool plays on: the server's own, and plain ALSA, here
// through ALSA's "default", which leads to the test server.
struct OutputCase {
    const char* name;
    std::function<std::unique_ptr<SoundOutput>()> open;
    double lengthToleranceMs;
    std::uint32_t streamLevel; // the level its stream plays at
};
// The server's output holds its stream at the held level; ALSA's stream is
// a new one of its own at the server's full level.
const OutputCase Outputs[] = {
    {"server", [] { return std::make_unique<PulseSoundOutput>("", HeldLevel); }, LengthToleranceMs, HeldLevel},
    {"ALSA default", [] { return std::make_unique<AlsaSoundOutput>("default"); }, AlsaLengthToleranceMs, 65536},
};

// The peak a tone image of amplitude 127 reaches at the sink's monitor
// through the stream's and the sink's cubic volumes.
double PeakThrough(std::uint32_t streamLevel, std::uint32_t sinkLevel)
{
    return 127.0 / 128.0 * std::pow(streamLevel / 65536.0, 3) * std::pow(sinkLevel / 65536.0, 3);
}
// The test records the monitor as mono. PipeWire's downmix of the stereo
// monitor reads 2.97 dB hot (measured here, on both outputs alike: nearly
// the two channels' sum over the square root of two); PulseAudio's is exact.
double MonitorDownmixDb() { return TestServerKind() == "pipewire" ? 2.97 : 0.0; }
// How far a heard peak may stray from that: measured within 0.05 dB on
// both servers, and a stream held 1.5 % low is 0.4 dB down.
constexpr double PeakToleranceDb = 0.25;
double Db(double ratio) { return 20 * std::log10(ratio); }

// One stream of tones and silences comes out sample-exact, without a hole
// or a click, and is gone from the server once the output has closed it.
TEST(Output, OneStreamIsSampleExactWithoutHoleOrClick)
{
    const unsigned rate = SinkRate();
    for (const OutputCase& c : Outputs) {
        SCOPED_TRACE(c.name);
        const auto output = c.open();
        const double peak = PeakThrough(c.streamLevel, ReadSinkLevel().volume.at(0));
        MonitorRecording recording(rate);
        {
            auto stream = output->OpenStream(ToneSampleRate, ToneChannels);
            stream->PlaySilence(300);
            stream->PlayImage(Tone(300));
            stream->PlaySilence(400);
            stream->PlayImage(Tone(1000));
            stream->PlaySilence(400);
            stream->PlayImage(Tone(0)); // an empty image adds nothing
            stream->PlaySilence(400);
            stream->PlayImage(Tone(300));
            stream->Finish();
        }
        EXPECT_TRUE(Until([] { return OwnStreams().empty(); })) << OwnStreams().size() << " streams left";
        const Heard heard = Analyse(recording);

        ASSERT_EQ(heard.tones.size(), 3u) << "a tone split by a hole shows as two";
        const double lengths[] = {300, 1000, 300};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(heard.LengthMs(i), lengths[i], c.lengthToleranceMs) << "tone " << i;
            EXPECT_NEAR(Db(heard.tones[i].amplitude / peak), MonitorDownmixDb(), PeakToleranceDb)
                << "tone " << i << " heard at " << heard.tones[i].amplitude << ", " << peak << " expected";
            // Soon after the tone's end the output is silent: no click, no
            // tail of full-scale bytes.
            EXPECT_LT(heard.LoudestAfter(i, SettleMs(rate), SettleMs(rate)), 1.0f / 128) << "after tone " << i;
        }
        // Each gap is the silence written, to the sample, whatever the
        // server's start-up latency.
        EXPECT_NEAR(heard.GapMs(0), 400, 0.5);
        EXPECT_NEAR(heard.GapMs(1), 800, 0.5);
    }
}

// Abort from another thread ends a call blocked in a long tone, and the
// tone stops: the monitor hears far less than the tone's 10 s. The output
// then opens no stream.
TEST(Output, AbortEndsABlockedCallAndTheSound)
{
    for (const OutputCase& c : Outputs) {
        SCOPED_TRACE(c.name);
        const auto output = c.open();
        MonitorRecording recording;
        auto stream = output->OpenStream(ToneSampleRate, ToneChannels);
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            output->Abort();
        });
        EXPECT_THROW(stream->PlayImage(Tone(10000)), SoundOutputAborted);
        other.join();
        stream.reset();
        EXPECT_THROW(output->OpenStream(ToneSampleRate, ToneChannels), SoundOutputAborted);
        EXPECT_TRUE(Until([] { return OwnStreams().empty(); }));
        const Heard heard = Analyse(recording);
        ASSERT_EQ(heard.tones.size(), 1u);
        EXPECT_LT(heard.LengthMs(0), 3000);
    }
}

// The stream is the tool's (the server's mixer finds it by its process id)
// and starts unmuted at the level the player gives at connect. WirePlumber
// puts a level of its own on a new stream once it is there (its default, or
// one it remembers for the tool); holding the stream at the held level from
// then on is the guard's job (server_mixer's
// GuardHoldsTheToolsStreamWhateverTheServerRemembers).
TEST(PulseOutput, StreamCarriesTheToolsNameAndStartsAtTheHeldLevel)
{
    PulseSoundOutput output("", HeldLevel);
    MonitorRecording recording;
    auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
    stream->PlaySilence(600);
    const auto own = SettledOwnStreams(1);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].applicationName, "Ondrix");
    // Servers remember a stream's level by its role first: with any role,
    // the level held on the tool's stream would be where every other
    // program of that role starts.
    EXPECT_EQ(own[0].mediaRole, "") << "the stream has no media role";
    if (TestServerKind() == "pulseaudio") {
        EXPECT_EQ(own[0].volume, std::vector<std::uint32_t>{HeldLevel});
    }
    EXPECT_FALSE(own[0].muted);
    stream->PlayImage(Tone(300));
    stream->Finish();
    const Heard heard = Analyse(recording);
    ASSERT_EQ(heard.tones.size(), 1u);
    EXPECT_GT(heard.tones[0].amplitude, 0.9);
}

// A writer that stalls longer than the server's buffer holds: the output
// runs dry inside the sound, and the next call says so.
TEST(PulseOutput, UnderrunIsAnError)
{
    PulseSoundOutput output("", HeldLevel);
    auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
    stream->PlayImage(Tone(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const std::string text = ErrorText([&] {
        stream->PlaySilence(400);
        stream->PlayImage(Tone(300));
        stream->Finish();
    });
    EXPECT_NE(text.find("zu beschäftigt"), std::string::npos) << text;
    EXPECT_NE(text.find(TestSink), std::string::npos) << text;
}

// An output the server does not know, and names it refuses as no output's
// at all: each is an output that is not there, named in the detail.
TEST(PulseOutput, MissingOutputIsNamed)
{
    for (const std::string& name : {std::string("no_such_output"), std::string("with space"), std::string("hw:0"),
                                   std::string(10240, 'n')}) {
        SCOPED_TRACE(name.substr(0, 20));
        PulseSoundOutput output(name, HeldLevel);
        const std::string text = ErrorText([&] { output.OpenStream(ToneSampleRate, ToneChannels); });
        EXPECT_EQ(text.rfind("Diese Tonausgabe gibt es nicht.\nTonausgabe \"" + name + "\": ", 0), 0u)
            << text.substr(0, 300);
    }
}

TEST(PulseOutput, NoServerIsToldApartFromAFailingOne)
{
    const std::string server = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
    PulseSoundOutput output("", HeldLevel);
    EXPECT_EQ(output.TryOpenStream(ToneSampleRate, ToneChannels), nullptr);
    const std::string text = ErrorText([&] { output.OpenStream(ToneSampleRate, ToneChannels); });
    setenv("PULSE_SERVER", server.c_str(), 1);
    EXPECT_EQ(text.rfind("Kein Soundserver antwortet", 0), 0u) << text;
    // The same output plays once a server answers: every stream connects
    // afresh.
    auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
    stream->PlaySilence(50);
    stream->Finish();
}

// What happens to a stream in the middle of a long tone, done from outside:
// the stream ends with the cause named, never a tone cut short without a
// word. The output the default led to may be removed: the server may then
// move the stream on (to another output, or PipeWire to a dummy one) rather
// than end it, and it plays on where the device does not hear it: that is
// the output lost, not a pattern sent. A move asked for by the user
// mid-pattern is refused: the stream plays the pattern out where it began.
TEST(PulseOutput, InterruptionsEndTheStreamWithTheirCause)
{
    struct Interruption {
        const char* name;
        bool anotherOutput; // a second output, "other", is there
        std::function<void()> act;
        const char* cause; // nullptr: the stream plays on
        bool onPipeWire;
    };
    const auto removeTestSink = [] { RemoveSink(TestSink); };
    const auto moveToOther = [] {
        const std::vector<SinkInput> own = SettledOwnStreams(1);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_THROW(MoveSinkInput(own[0].index, "other"), ServerError) << "the move is refused";
        for (const SinkInput& stream : OwnStreams())
            EXPECT_EQ(stream.sink, TestSink) << "the stream stays where it began";
    };
    const bool pipewire = TestServerKind() == "pipewire";
    const Interruption cases[] = {
        // PipeWire's answer to a suspend of an output in use is not the same
        // from run to run (the recorder may lose the output while the
        // stream goes on), so it is left out there.
        {"output suspended", false, [] { SuspendSink(TestSink, true); },
         "Die Tonausgabe wurde während der Wiedergabe angehalten.", false},
        {"server gone", false, [] { ServerCtl("stop"); }, "Der Soundserver ist während der Wiedergabe verschwunden.",
         true},
        {"the only output removed", false, removeTestSink,
         "Die Tonausgabe ist während der Wiedergabe verschwunden.", true},
        {"removed, another one there", true, removeTestSink,
         "Die Tonausgabe ist während der Wiedergabe verschwunden.", true},
        {"a move asked for by the user", true, moveToOther, nullptr, true},
    };
    for (const Interruption& c : cases) {
        if (pipewire && !c.onPipeWire)
            continue;
        SCOPED_TRACE(c.name);
        if (c.anotherOutput)
            ServerCtl("add-sink other");
        PulseSoundOutput output("", HeldLevel);
        auto stream = output.OpenStream(ToneSampleRate, ToneChannels);
        std::thread outside([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            c.act();
        });
        // The tone is far longer than the act takes to land on a busy
        // machine (a server stop has taken over 1.5 s here); an error ends
        // it at once, and it costs time only where it plays on.
        const std::string text = ErrorText([&] {
            stream->PlayImage(Tone(c.cause ? 10000 : 3000));
            stream->Finish();
        });
        outside.join();
        if (c.cause) {
            EXPECT_EQ(text.rfind(c.cause, 0), 0u) << text;
            EXPECT_NE(text.find(TestSink), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "(no error)");
        }
        stream.reset();
        // A fresh server, with the one test output as the default.
        if (std::string(c.name) != "server gone")
            ServerCtl("stop");
        ServerCtl("start");
    }
}

// With a server answering, the tool's output plays on the server (the
// stream shows there as the tool's own).
TEST(ChosenOutput, ServerWhenOneAnswers)
{
    auto output = OpenSoundOutput("", HeldLevel);
    auto stream = output->OpenStream(ToneSampleRate, ToneChannels);
    stream->PlaySilence(600);
    const auto own = SettledOwnStreams(1);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].applicationName, "Ondrix");
    EXPECT_EQ(own[0].sink, TestSink);
    stream->Finish();
}

} // namespace
