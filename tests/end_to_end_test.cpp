// The whole tool as a user drives it, heard as the device would hear it: the
// real window (offscreen) with the real output and mixer on a private sound
// server (PulseAudio or PipeWire), its sink's monitor recorded and decoded by
// the listener.
#include "app/TForm1.h"
#include "app/sequence_worker.h"
#include "app/sound_system.h"
#include "listener/pattern_decoder.h"
#include "listener/tone_detector.h"
#include "mixer/alsa_mixer_device.h"
#include "ui_TForm1.h"

#include "fakes/virtual_timeline.h"
#include "support/sound_server.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A whole sequence is one stream, so each gap is a count of silent samples
// and all that is left is where the listener puts a tone's edges: measured
// on both servers, idle and with every core busy, every gap came out +0.09
// to +0.11 ms over its 400 ms, the same in every run. ±0.5 ms leaves room
// for the edges and catches a gap written a few milliseconds long or short,
// let alone a stream opened per tone (a server block of 5 ms and more).
constexpr double GapBoundMs = 0.5;
// Each tone's length, as the device measures it.
constexpr double ToneBoundMs = 1.0;
// Silent means below this, from this long after each tone's end: the
// resampler rings for well under a millisecond after a hard edge.
constexpr float SilentBelow = 1.0f / 128;
constexpr double SettleMs = 1.0;

struct Expected {
    SettingGroup group;
    int pulses;
    int step;
    double leadMs;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The loudest sample between `settleMs` after one tone's end and
// `settleMs` before the next tone (or the end of the recording).
float LoudestBetween(const std::vector<float>& samples, std::int64_t from, std::int64_t to, unsigned rate)
{
    const auto settle = static_cast<std::int64_t>(SettleMs * rate / 1000.0);
    float loudest = 0;
    for (auto n = from + settle; n < to - settle; ++n)
        loudest = std::max(loudest, std::fabs(samples[static_cast<std::size_t>(n)]));
    return loudest;
}

// Sends with the window as the user left it, and decodes what the sink got.
void SendAndDecode(const std::function<void(const Ui::TForm1&)>& choose, const Expected& expected)
{
    MonitorRecording recording;
    SoundSystem sound = OpenSoundSystem("");
    RecordingMessageBox errors;
    TForm1 form({*sound.output, errors, [](int) { return OpenAlsaMixerDevice("default"); }});
    form.show();
    QTest::qWait(250); // ticks run, as they would before a user clicks
    choose(form.Controls());
    QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.SequenceRunning(); }, 150000));
    QTest::qWait(300);
    const std::vector<float> samples = recording.Stop();
    EXPECT_TRUE(errors.shown.empty()) << errors.shown.front();
    EXPECT_EQ(form.Controls().Label1->text(), QString::fromUtf8(CheckedDoneStatus)) << "checked at the output";

    PatternDecoder decoder(recording.Rate());
    std::vector<DecodedPattern> patterns = decoder.Push(samples);
    for (auto& p : decoder.Finish())
        patterns.push_back(std::move(p));
    ASSERT_EQ(patterns.size(), 1u);
    const DecodedPattern& p = patterns[0];
    // A pattern without a step says so, and says nothing else: a hole
    // inside a tone, a click or any other sound would be listed here.
    const std::vector<std::string> noted =
        expected.step ? std::vector<std::string>{} : std::vector<std::string>{"0 pulses name no step"};
    EXPECT_EQ(p.anomalies, noted);
    EXPECT_TRUE(p.whole);
    EXPECT_EQ(p.group, expected.group);
    EXPECT_EQ(p.pulseCount, expected.pulses);
    EXPECT_EQ(p.step, expected.step);
    const DeviceSettings& held = decoder.Settings();
    EXPECT_EQ(expected.group == SettingGroup::Attenuation ? held.attenuationStep : held.dropoutStep, expected.step);

    const std::size_t toneCount = static_cast<std::size_t>(expected.pulses) + 2;
    ASSERT_EQ(p.toneMs.size(), toneCount);
    const auto nominalMs = [&](std::size_t i) { return i == 0 ? expected.leadMs : i + 1 == toneCount ? 10000 : 1000; };
    double worstTone = 0;
    for (std::size_t i = 0; i < toneCount; ++i) {
        EXPECT_NEAR(p.toneMs[i], nominalMs(i), ToneBoundMs) << "tone " << i;
        worstTone = std::max(worstTone, std::fabs(p.toneMs[i] - nominalMs(i)));
    }
    // One gap before each tone after the lead.
    const std::vector<double>& gaps = p.gapExcessMs;
    ASSERT_EQ(gaps.size(), toneCount - 1);
    for (std::size_t i = 0; i < gaps.size(); ++i)
        EXPECT_NEAR(gaps[i], 0.0, GapBoundMs) << "gap " << i;
    // The figures, for the log.
    const double worstGap =
        *std::max_element(gaps.begin(), gaps.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    std::printf("gap excess ms: median %+.2f, worst %+.2f; tone length error ms: worst %.2f\n", Median(gaps), worstGap,
                worstTone);

    // No hole splits a tone, and the output falls silent right after each
    // tone: no click, no step that stays.
    const std::vector<ToneDetector::Segment> tones = FindTones(samples, recording.Rate());
    ASSERT_EQ(tones.size(), toneCount) << "a tone split by a hole shows as two";
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const std::int64_t next = i + 1 < tones.size() ? tones[i + 1].start : static_cast<std::int64_t>(samples.size());
        EXPECT_LT(LoudestBetween(samples, tones[i].end, next, recording.Rate()), SilentBelow) << "after tone " << i;
    }
}

TEST(EndToEnd, Attenuation22dB)
{
    SendAndDecode(
        [](const Ui::TForm1& ui) {
            QTest::mouseClick(ui.Daempfung3, Qt::LeftButton);
            QTest::mouseClick(ui.Daempfung_check, Qt::LeftButton);
        },
        {SettingGroup::Attenuation, 4, 3, 10000});
}

TEST(EndToEnd, DropoutTime700ms)
{
    SendAndDecode(
        [](const Ui::TForm1& ui) {
            QTest::mouseClick(ui.Abfallzeit7, Qt::LeftButton);
            QTest::mouseClick(ui.Abfallzeit_check, Qt::LeftButton);
        },
        {SettingGroup::DropoutTime, 8, 7, 20000});
}

// A fresh window with only the box ticked: a whole pattern without pulses,
// which sets nothing.
TEST(EndToEnd, FreshWindowNoStep)
{
    SendAndDecode([](const Ui::TForm1& ui) { QTest::mouseClick(ui.Daempfung_check, Qt::LeftButton); },
                  {SettingGroup::Attenuation, 0, 0, 10000});
}

} // namespace
