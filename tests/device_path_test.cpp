// The device listens behind the default output: where that output is a
// filter (a remapped output, an equaliser) or a combined output, on a real
// server, the check hears the device outputs at the end of the path, and
// a path it cannot follow leaves the send unchecked.
#include "check/checked_output.h"
#include "player/pulse_sound_output.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t HeldLevel = 65000;
// 30 % on the server's cubic scale: about -31 dB.
constexpr std::uint32_t Low = 19661;

// A module of the server's, loaded for one test and unloaded after it; the
// test output is the default again afterwards.
class Module {
public:
    explicit Module(const std::string& words) : index_(RunCommand("pactl load-module " + words))
    {
        while (!index_.empty() && (index_.back() == '\n' || index_.back() == ' '))
            index_.pop_back();
        if (index_.empty())
            throw ServerError("could not load " + words);
    }
    ~Module()
    {
        SetDefaultSink(TestSink);
        RunCommand("pactl unload-module " + index_ + " 2>/dev/null");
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

struct Outcome {
    std::string error; // empty when the send ended without one
    PatternCheck check = PatternCheck::Pending;
    std::string unchecked;
};

// A short pattern (a pause, a 2 s tone, a gap, a 1 s tone) on the
// default output, checked.
Outcome Send()
{
    PulseSoundOutput output("", HeldLevel);
    CheckedOutput checked(output, HeldToneAmplitude(HeldLevel));
    Outcome outcome;
    try {
        auto stream = checked.OpenStream(ToneSampleRate, ToneChannels);
        stream->PlaySilence(600);
        stream->PlayImage(BuildSineToneImage(2000, 2000, 127));
        stream->PlaySilence(400);
        stream->PlayImage(BuildSineToneImage(2000, 1000, 127));
        checked.EndPattern();
        stream->Finish();
    } catch (const SoundOutputError& e) {
        outcome.error = e.what();
        if (const auto* notHeard = dynamic_cast<const SendNotHeard*>(&e))
            outcome.error += "\n" + notHeard->Details();
    }
    outcome.check = checked.Pattern(0);
    outcome.unchecked = checked.UncheckedReason();
    std::printf("%s: %s%s\n", TestServerKind().c_str(),
                outcome.error.empty() ? "no error" : outcome.error.c_str(),
                outcome.unchecked.empty() ? "" : (", unchecked: " + outcome.unchecked).c_str());
    return outcome;
}

// The check alone, with nothing holding the levels: what the device hears
// decides, not what the filter's monitor shows.
TEST(DevicePathCheck, ARemappedDefaultIsCheckedAtItsDevice)
{
    for (const std::uint32_t level : {65536u, Low}) {
        SCOPED_TRACE(level);
        const DeviceOutput device("path_device", level);
        const Module remap("module-remap-sink sink_name=path_remap master=path_device");
        UseAsDefault("path_remap");
        const Outcome outcome = Send();
        if (level == Low) {
            EXPECT_NE(outcome.error.find("zu leise"), std::string::npos) << outcome.error;
            EXPECT_NE(outcome.error.find("path_device"), std::string::npos) << outcome.error;
            EXPECT_EQ(outcome.check, PatternCheck::Failed);
        } else {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.check, PatternCheck::Heard);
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

// A filter that says it passes its sound on, and not where.
TEST(DevicePathCheck, AVirtualOutputThatCannotBeFollowedLeavesTheSendUnchecked)
{
    const Module odd("module-null-sink sink_name=path_odd sink_properties=device.class=filter");
    UseAsDefault("path_odd");
    const Outcome outcome = Send();
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.check, PatternCheck::Unchecked);
    EXPECT_NE(outcome.unchecked.find("cannot be found"), std::string::npos) << outcome.unchecked;
}

} // namespace
