/*
 * Runs the programming sequence in virtual time and checks which texts, tones and waits it
 * produces, and when. One rig plays through a separate player and sleeper, the other through a
 * single output stream; in each, the panel and the sound fakes share one timeline, so everything
 * recorded carries the same clock. A test sets the panel's state first, then clicks, then reads
 * the timeline. The clock is not reset between clicks, so a second click on the same rig starts
 * where the first one ended.
 */
#include "tone/play_sine_tone.h"
#include "tone/programming_sequence.h"
#include "tone/sequence_stream.h"
#include "tone/tone_image.h"

#include "fakes/virtual_timeline.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Where a pattern's end stands among the texts the panel was shown.
const std::string Ended = "(pattern ended)";

// The window's state at the click, and what the sequence told the window.
struct FakePanel final : ProgrammingPanel {
    // Keeps a reference only, so the timeline must outlive the panel.
    explicit FakePanel(const VirtualTimeline& timeline) : timeline(timeline) {}

    const VirtualTimeline& timeline;
    PanelState state;
    std::vector<std::pair<std::int64_t, std::string>> shown; // time, text or Ended

    void ShowStatus(const std::string& text) override { shown.emplace_back(timeline.nowMs, text); }
    // Goes into the same list as the texts, so that comparing the list also checks where the end
    // falls between them.
    void PatternEnded() override { shown.emplace_back(timeline.nowMs, Ended); }
};

// Turns a step counted from 1 into a flag counted from 0: Step(3) sets element 2. The tests use 0
// to 7.
StepSelection Step(int step) // 0: none selected
{
    StepSelection s{};
    if (step > 0)
        s[static_cast<std::size_t>(step - 1)] = true;
    return s;
}

struct Rig {
    // Stays ahead of the members built from it, because members are initialised in declaration
    // order and destroyed in reverse. The same holds for the player and the messages, which the
    // output needs.
    VirtualTimeline timeline;
    TimelinePlayer player{timeline};
    TimelineSleeper sleeper{timeline};
    RecordingMessageBox messages;
    ToneOutput output{player, messages};
    FakePanel panel{timeline};

    void Click() { RunProgrammingSequence(panel.state, panel, output, sleeper); }

    std::vector<std::int64_t> ToneLengths() const
    {
        std::vector<std::int64_t> lengths;
        for (const auto& tone : timeline.tones)
            lengths.push_back(tone.lengthMs);
        return lengths;
    }
};

TEST(PulseCount, StepPlusOneHighestWinsNoneIsZero)
{
    for (int step = 0; step <= 7; ++step)
        EXPECT_EQ(PulseCountOf(Step(step)), step == 0 ? 0 : step + 1);
    // Elements 1 and 4 are steps 2 and 5. The higher one counts, which gives 5 + 1 = 6 pulses.
    StepSelection two{};
    two[1] = two[4] = true;
    EXPECT_EQ(PulseCountOf(two), 6);
}

TEST(ProgrammingSequence, NeitherTickedDoesNothing)
{
    Rig rig;
    // A step is selected but its group is not ticked, so the selection alone must send nothing.
    rig.panel.state.attenuationSteps = Step(3);
    rig.Click();
    EXPECT_TRUE(rig.panel.shown.empty());
    EXPECT_TRUE(rig.timeline.tones.empty());
    EXPECT_TRUE(rig.timeline.sleeps.empty());
}

// "22dB", attenuation only, step by step in virtual time.
TEST(ProgrammingSequence, AttenuationPatternTimeline)
{
    Rig rig;
    rig.panel.state.attenuationTicked = true;
    rig.panel.state.attenuationSteps = Step(3);
    rig.Click();

    using Shown = std::vector<std::pair<std::int64_t, std::string>>;
    EXPECT_EQ(rig.panel.shown,
              (Shown{{0, "warte..."}, {5500, "programmiere Dämpfung..."}, {31500, Ended}}));
    // Start and length of each tone. After the wait of 5500 ms the lead tone ends at 15500, and a
    // gap of 400 puts the first pulse at 15900. Step 3 gives four pulses, each 1000 + 400 = 1400
    // ms after the one before. The last ends at 21100, so the closing tone starts at 21500 and
    // ends at 31500.
    const std::vector<std::pair<std::int64_t, std::int64_t>> tones = {
        {5500, 10000}, {15900, 1000}, {17300, 1000}, {18700, 1000}, {20100, 1000}, {21500, 10000}};
    // Stops the test on a wrong count, since the loop indexes the recorded tones by the expected
    // ones.
    ASSERT_EQ(rig.timeline.tones.size(), tones.size());
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(rig.timeline.tones[i].startMs, tones[i].first) << "tone " << i;
        EXPECT_EQ(rig.timeline.tones[i].lengthMs, tones[i].second) << "tone " << i;
        EXPECT_EQ(rig.timeline.tones[i].image, BuildSineToneImage(2000, static_cast<std::int32_t>(tones[i].second), 127));
    }
    EXPECT_EQ(rig.timeline.nowMs, 31500);
}

// Click durations of the duration table, and the pulses in each.
TEST(ProgrammingSequence, DurationsPerStep)
{
    // Indexed by step. Without a step it is 5500 + 10000 + 400 + 10000 = 25900. Step 1 adds two
    // pulses of 1400 each, making 28700, and each further step adds one more. The dropout row is
    // 10000 higher throughout because its lead tone is 20000 long.
    const std::int64_t attenuationOnly[] = {25900, 28700, 30100, 31500, 32900, 34300, 35700, 37100};
    const std::int64_t dropoutOnly[] = {35900, 38700, 40100, 41500, 42900, 44300, 45700, 47100};
    for (int step = 0; step <= 7; ++step) {
        SCOPED_TRACE(step);
        const std::int64_t pulses = step == 0 ? 0 : step + 1;

        Rig attenuation;
        attenuation.panel.state.attenuationTicked = true;
        attenuation.panel.state.attenuationSteps = Step(step);
        attenuation.Click();
        EXPECT_EQ(attenuation.timeline.nowMs, attenuationOnly[step]);
        const auto lengths = attenuation.ToneLengths();
        // Counting by length finds just the pulses, as the lead and closing tones are 10000 long.
        EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1000), pulses);

        Rig dropout;
        dropout.panel.state.dropoutTicked = true;
        dropout.panel.state.dropoutSteps = Step(step);
        dropout.Click();
        EXPECT_EQ(dropout.timeline.nowMs, dropoutOnly[step]);
        std::vector<std::int64_t> expected{20000};
        expected.insert(expected.end(), static_cast<std::size_t>(pulses), 1000);
        expected.push_back(10000); // the closing tone is not the lead's length
        EXPECT_EQ(dropout.ToneLengths(), expected);
    }
}

TEST(ProgrammingSequence, BothGroupsAttenuationFirst)
{
    struct Case {
        int attenuationStep, dropoutStep;
        std::int64_t total;
    };
    // Each total is the sum of the two single durations in the table above: 28700 + 38700 = 67400
    // for step 1 in both. The pause between the patterns is thus as long as the first wait, 5500
    // ms.
    for (const Case c : {Case{1, 1, 67400}, Case{7, 7, 84200}, Case{0, 0, 61800}}) {
        SCOPED_TRACE(c.total);
        Rig rig;
        rig.panel.state.attenuationTicked = rig.panel.state.dropoutTicked = true;
        rig.panel.state.attenuationSteps = Step(c.attenuationStep);
        rig.panel.state.dropoutSteps = Step(c.dropoutStep);
        rig.Click();
        EXPECT_EQ(rig.timeline.nowMs, c.total);
        // Tells the groups apart: a dropout pattern would open with 20000.
        EXPECT_EQ(rig.timeline.tones.front().lengthMs, 10000);
        std::vector<std::string> texts;
        for (const auto& [at, text] : rig.panel.shown)
            texts.push_back(text);
        EXPECT_EQ(texts, (std::vector<std::string>{"warte...", "programmiere Dämpfung...", Ended, "Pause...",
                                                   "programmiere Abfallzeit...", Ended}));
    }
}

TEST(ProgrammingSequence, TwoClicksSendTheSameTwice)
{
    Rig rig;
    rig.panel.state.dropoutTicked = true;
    rig.panel.state.dropoutSteps = Step(7);
    rig.Click();
    const auto first = rig.ToneLengths();
    rig.Click();
    const auto both = rig.ToneLengths();
    // Must hold before the comparison below, which reads as many lengths from the second half as
    // the first click made.
    ASSERT_EQ(both.size(), 2 * first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin() + static_cast<std::ptrdiff_t>(first.size())));
    EXPECT_EQ(rig.timeline.nowMs, 2 * 47100);
}

// A tone that cannot be played ends the sequence with the error; the status
// line keeps what it showed, so "fertig" never claims a pattern went out.
TEST(ProgrammingSequence, SoundOutputErrorStopsTheSequence)
{
    Rig rig;
    // Both groups are ticked so that a sequence that went on after the error would show up in the
    // texts.
    rig.panel.state.attenuationTicked = rig.panel.state.dropoutTicked = true;
    rig.panel.state.attenuationSteps = Step(2);
    rig.player.failFromTone = 2; // lead tone and first pulse play, the second pulse fails
    EXPECT_THROW(rig.Click(), SoundOutputError);
    EXPECT_EQ(rig.timeline.tones.size(), 2u);
    // The last entry is still the text of the first group, so neither an end of the pattern nor
    // the second group was announced.
    EXPECT_EQ(rig.panel.shown.back().second, "programmiere Dämpfung...");
}

} // namespace

namespace {

// The same sequence on one stream of an output: the sleeps become silences
// on that stream, so the timeline is the same to the millisecond.
struct StreamRig {
    VirtualTimeline timeline;
    TimelineSoundOutput output{timeline};
    FakePanel panel{timeline};

    void Click() { PlayProgrammingSequence(panel.state, panel, output); }
};

TEST(SequenceOnOneStream, SameTimelineOneStreamFinishedAtTheEnd)
{
    struct Case {
        bool attenuation, dropout;
        int step;
        std::int64_t total;
    };
    for (const Case c : {Case{true, false, 3, 31500}, Case{false, true, 7, 47100}, Case{true, true, 1, 67400}}) {
        SCOPED_TRACE(c.total);
        Rig plain;
        StreamRig streamed;
        // Both panels get the same state, so any difference comes from the way the sequence is
        // played.
        for (FakePanel* panel : {&plain.panel, &streamed.panel}) {
            panel->state.attenuationTicked = c.attenuation;
            panel->state.dropoutTicked = c.dropout;
            panel->state.attenuationSteps = panel->state.dropoutSteps = Step(c.step);
        }
        plain.Click();
        streamed.Click();

        ASSERT_EQ(streamed.timeline.streams.size(), 1u);
        const VirtualTimeline::Stream& stream = streamed.timeline.streams.front();
        EXPECT_EQ(stream.openedMs, 0); // the first wait is already on the stream
        // The stream is finished only when the closing tone is over, so its end equals the total.
        EXPECT_EQ(stream.finishedMs, c.total);
        EXPECT_EQ(stream.sampleRate, 11025);
        EXPECT_EQ(stream.channels, 1);
        // Compares the times as well as the texts.
        EXPECT_EQ(streamed.panel.shown, plain.panel.shown);
        ASSERT_EQ(streamed.timeline.tones.size(), plain.timeline.tones.size());
        for (std::size_t i = 0; i < plain.timeline.tones.size(); ++i) {
            EXPECT_EQ(streamed.timeline.tones[i].startMs, plain.timeline.tones[i].startMs) << i;
            EXPECT_EQ(streamed.timeline.tones[i].image, plain.timeline.tones[i].image) << i;
        }
        // The silences on the stream are recorded as sleeps, which lets them be matched one by one
        // with those of the plain rig.
        ASSERT_EQ(streamed.timeline.sleeps.size(), plain.timeline.sleeps.size());
        for (std::size_t i = 0; i < plain.timeline.sleeps.size(); ++i) {
            EXPECT_EQ(streamed.timeline.sleeps[i].startMs, plain.timeline.sleeps[i].startMs) << i;
            EXPECT_EQ(streamed.timeline.sleeps[i].lengthMs, plain.timeline.sleeps[i].lengthMs) << i;
        }
    }
}

TEST(SequenceOnOneStream, NothingTickedOpensNoStream)
{
    StreamRig rig;
    rig.output.failOpen = true; // would throw if a stream were opened
    rig.Click();
    EXPECT_TRUE(rig.timeline.streams.empty());
    EXPECT_TRUE(rig.panel.shown.empty());
}

TEST(SequenceOnOneStream, ErrorsStopTheSequenceUnfinished)
{
    {
        StreamRig rig;
        rig.panel.state.attenuationTicked = true;
        rig.output.failOpen = true;
        EXPECT_THROW(rig.Click(), SoundOutputError);
        // The waiting text is shown before the stream is opened, so it stands even when opening
        // fails.
        EXPECT_EQ(rig.panel.shown.back().second, "warte...");
    }
    {
        StreamRig rig;
        rig.panel.state.attenuationTicked = true;
        rig.panel.state.attenuationSteps = Step(2);
        // Tones are counted from 0: the lead tone and the first pulse play, and the second pulse
        // fails.
        rig.output.failFromTone = 2;
        EXPECT_THROW(rig.Click(), SoundOutputError);
        EXPECT_EQ(rig.timeline.tones.size(), 2u);
        ASSERT_EQ(rig.timeline.streams.size(), 1u);
        // Still -1, because the error leaves the sequence before the stream is finished.
        EXPECT_EQ(rig.timeline.streams.front().finishedMs, -1);
        EXPECT_EQ(rig.panel.shown.back().second, "programmiere Dämpfung...");
    }
}

TEST(SequenceOnOneStream, AbortEndsTheSequenceAndEveryLaterOne)
{
    StreamRig rig;
    rig.panel.state.attenuationTicked = true;
    // The hook aborts once the lead tone is recorded, so the call after it is the one that ends
    // the sequence.
    rig.output.beforeEachCall = [&] {
        if (rig.timeline.tones.size() == 1)
            rig.output.Abort();
    };
    EXPECT_THROW(rig.Click(), SoundOutputAborted);
    EXPECT_EQ(rig.timeline.tones.size(), 1u);
    EXPECT_THROW(rig.Click(), SoundOutputAborted);
    // The second click has added no stream to the one from the first.
    EXPECT_EQ(rig.timeline.streams.size(), 1u);
}

} // namespace
