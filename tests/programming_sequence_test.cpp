#include "tone/play_sine_tone.h"
#include "tone/programming_sequence.h"
#include "tone/tone_image.h"

#include "fakes/virtual_timeline.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct FakePanel final : ProgrammingPanel {
    explicit FakePanel(const VirtualTimeline& timeline) : timeline(timeline) {}

    const VirtualTimeline& timeline;
    bool attenuationTicked = false;
    bool dropoutTicked = false;
    StepSelection attenuation{};
    StepSelection dropout{};
    std::vector<std::pair<std::int64_t, std::string>> shown; // time, text

    bool AttenuationTicked() const override { return attenuationTicked; }
    bool DropoutTicked() const override { return dropoutTicked; }
    StepSelection AttenuationSteps() const override { return attenuation; }
    StepSelection DropoutSteps() const override { return dropout; }
    void ShowStatus(const std::string& text) override { shown.emplace_back(timeline.nowMs, text); }
};

StepSelection Step(int step) // 0: none selected
{
    StepSelection s{};
    if (step > 0)
        s[static_cast<std::size_t>(step - 1)] = true;
    return s;
}

struct Rig {
    VirtualTimeline timeline;
    TimelinePlayer player{timeline};
    TimelineSleeper sleeper{timeline};
    RecordingMessageBox messages;
    ToneOutput output{player, messages};
    FakePanel panel{timeline};

    void Click() { RunProgrammingSequence(panel, output, sleeper); }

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
    StepSelection two{};
    two[1] = two[4] = true;
    EXPECT_EQ(PulseCountOf(two), 6);
}

TEST(ProgrammingSequence, NeitherTickedDoesNothing)
{
    Rig rig;
    rig.panel.attenuation = Step(3);
    rig.Click();
    EXPECT_TRUE(rig.panel.shown.empty());
    EXPECT_TRUE(rig.timeline.tones.empty());
    EXPECT_TRUE(rig.timeline.sleeps.empty());
}

// "22dB", attenuation only, step by step in virtual time.
TEST(ProgrammingSequence, AttenuationPatternTimeline)
{
    Rig rig;
    rig.panel.attenuationTicked = true;
    rig.panel.attenuation = Step(3);
    rig.Click();

    using Shown = std::vector<std::pair<std::int64_t, std::string>>;
    EXPECT_EQ(rig.panel.shown,
              (Shown{{0, "warte..."}, {5500, "programmiere Dämpfung..."}, {31500, "fertig"}}));
    const std::vector<std::pair<std::int64_t, std::int64_t>> tones = {
        {5500, 10000}, {15900, 1000}, {17300, 1000}, {18700, 1000}, {20100, 1000}, {21500, 10000}};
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
    const std::int64_t attenuationOnly[] = {25900, 28700, 30100, 31500, 32900, 34300, 35700, 37100};
    const std::int64_t dropoutOnly[] = {35900, 38700, 40100, 41500, 42900, 44300, 45700, 47100};
    for (int step = 0; step <= 7; ++step) {
        SCOPED_TRACE(step);
        const std::int64_t pulses = step == 0 ? 0 : step + 1;

        Rig attenuation;
        attenuation.panel.attenuationTicked = true;
        attenuation.panel.attenuation = Step(step);
        attenuation.Click();
        EXPECT_EQ(attenuation.timeline.nowMs, attenuationOnly[step]);
        const auto lengths = attenuation.ToneLengths();
        EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1000), pulses);

        Rig dropout;
        dropout.panel.dropoutTicked = true;
        dropout.panel.dropout = Step(step);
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
    for (const Case c : {Case{1, 1, 67400}, Case{7, 7, 84200}, Case{0, 0, 61800}}) {
        SCOPED_TRACE(c.total);
        Rig rig;
        rig.panel.attenuationTicked = rig.panel.dropoutTicked = true;
        rig.panel.attenuation = Step(c.attenuationStep);
        rig.panel.dropout = Step(c.dropoutStep);
        rig.Click();
        EXPECT_EQ(rig.timeline.nowMs, c.total);
        EXPECT_EQ(rig.timeline.tones.front().lengthMs, 10000);
        std::vector<std::string> texts;
        for (const auto& [at, text] : rig.panel.shown)
            texts.push_back(text);
        EXPECT_EQ(texts, (std::vector<std::string>{"warte...", "programmiere Dämpfung...", "fertig", "Pause...",
                                                   "programmiere Abfallzeit...", "fertig"}));
    }
}

TEST(ProgrammingSequence, TwoClicksSendTheSameTwice)
{
    Rig rig;
    rig.panel.dropoutTicked = true;
    rig.panel.dropout = Step(7);
    rig.Click();
    const auto first = rig.ToneLengths();
    rig.Click();
    const auto both = rig.ToneLengths();
    ASSERT_EQ(both.size(), 2 * first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin() + static_cast<std::ptrdiff_t>(first.size())));
    EXPECT_EQ(rig.timeline.nowMs, 2 * 47100);
}

// A tone that cannot be played ends the sequence with the error; the status
// line keeps what it showed, so "fertig" never claims a pattern went out.
TEST(ProgrammingSequence, SoundOutputErrorStopsTheSequence)
{
    Rig rig;
    rig.panel.attenuationTicked = rig.panel.dropoutTicked = true;
    rig.panel.attenuation = Step(2);
    rig.player.failFromTone = 2; // lead tone and first pulse play, the second pulse fails
    EXPECT_THROW(rig.Click(), SoundOutputError);
    EXPECT_EQ(rig.timeline.tones.size(), 2u);
    EXPECT_EQ(rig.panel.shown.back().second, "programmiere Dämpfung...");
}

} // namespace
