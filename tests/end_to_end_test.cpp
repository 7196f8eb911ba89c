// The whole tool as a user drives it, heard as the device would hear it: the
// real window (offscreen) with the real player and mixer on a private
// PulseAudio, its sink's monitor recorded and decoded by the listener.
#include "app/TForm1.h"
#include "app/sound_system.h"
#include "device/pattern_decoder.h"
#include "mixer/alsa_mixer_device.h"
#include "player/alsa_sound_player.h"
#include "tone/sleeper.h"
#include "ui_TForm1.h"

#include "fakes/virtual_timeline.h"
#include "support/sound_server.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Expected {
    SettingGroup group;
    int pulses;
    int step;
    double leadMs;
};

// Sends with the window as the user left it, and decodes what the sink got.
void SendAndDecode(const std::function<void(const Ui::TForm1&)>& choose, const Expected& expected)
{
    MonitorRecording recording;
    SoundSystem sound = OpenSoundSystem("");
    RecordingMessageBox refusals, errors;
    TForm1 form({*sound.output, refusals, errors, [](int) { return OpenAlsaMixerDevice("default"); }});
    form.show();
    QTest::qWait(250); // ticks run, as they would before a user clicks
    choose(form.Controls());
    QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.SequenceRunning(), 150000);
    QTest::qWait(300);
    const std::vector<float> samples = recording.Stop();
    EXPECT_TRUE(errors.shown.empty()) << errors.shown.front();
    EXPECT_EQ(form.Controls().Label1->text(), "fertig");

    PatternDecoder decoder(recording.Rate());
    std::vector<DecodedPattern> patterns = decoder.Push(samples);
    for (auto& p : decoder.Finish())
        patterns.push_back(std::move(p));
    ASSERT_EQ(patterns.size(), 1u);
    const DecodedPattern& p = patterns[0];
    // A pattern without a step says so, and says nothing else.
    const std::vector<std::string> noted =
        expected.step ? std::vector<std::string>{} : std::vector<std::string>{"0 pulses name no step"};
    EXPECT_EQ(p.anomalies, noted);
    EXPECT_TRUE(p.whole);
    EXPECT_EQ(p.group, expected.group);
    EXPECT_EQ(p.pulseCount, expected.pulses);
    EXPECT_EQ(p.step, expected.step);
    const DeviceSettings& held = decoder.Settings();
    EXPECT_EQ(expected.group == SettingGroup::Attenuation ? held.attenuationStep : held.dropoutStep, expected.step);

    ASSERT_EQ(p.toneMs.size(), static_cast<std::size_t>(expected.pulses) + 2);
    for (std::size_t i = 0; i < p.toneMs.size(); ++i) {
        const double nominal = i == 0 ? expected.leadMs : i + 1 == p.toneMs.size() ? 10000 : 1000;
        EXPECT_NEAR(p.toneMs[i], nominal, 2.0) << "tone " << i;
    }
    // Every gap at least its 400 ms, to within what an edge measured
    // through the sink's 44.1 kHz resampler is good for. The bound above
    // only catches a broken player; the tight figures are the benchmark's.
    for (std::size_t i = 0; i < p.gapExcessMs.size(); ++i) {
        EXPECT_GE(p.gapExcessMs[i], -0.5) << "gap " << i;
        EXPECT_LE(p.gapExcessMs[i], 100.0) << "gap " << i;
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
