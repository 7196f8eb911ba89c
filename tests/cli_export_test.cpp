// `ondrix export` against the window: the file holds, sample for sample,
// what a click of "senden" in the window writes into its stream, waits
// included, for the same steps. The window runs on a virtual clock (its
// whole send in an instant); the export is the real program.
#include "app/TForm1.h"
#include "player/pcm_samples.h"
#include "player/wave_image.h"
#include "ui_TForm1.h"

#include "fakes/virtual_timeline.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What a stream of the server writes for the window's calls: a tone's
// samples widened to 16 bits (the player's own conversion), a silence as
// zeros. The timeline keeps the calls in the order made.
std::vector<std::int16_t> WrittenByWindow(const VirtualTimeline& timeline)
{
    std::vector<std::int16_t> samples;
    std::size_t tone = 0;
    std::size_t sleep = 0;
    while (tone < timeline.tones.size() || sleep < timeline.sleeps.size()) {
        const bool toneNext = sleep == timeline.sleeps.size() ||
                              (tone < timeline.tones.size() && timeline.tones[tone].startMs < timeline.sleeps[sleep].startMs);
        if (toneNext) {
            const WaveImageView wave = ParseWaveImage(timeline.tones[tone++].image);
            const std::size_t at = samples.size();
            samples.resize(at + SampleCount(wave));
            ConvertToS16(wave, 0, SampleCount(wave), samples.data() + at);
        } else {
            samples.resize(samples.size() + static_cast<std::size_t>(timeline.sleeps[sleep++].lengthMs) * 11025 / 1000);
        }
    }
    return samples;
}

std::vector<std::uint8_t> Exported(const std::vector<std::string>& steps)
{
    char folder[] = "/tmp/ondrix-export-test-XXXXXX";
    if (!mkdtemp(folder))
        return {};
    const std::string file = std::string(folder) + "/pattern.wav";
    std::string command = std::string(std::getenv("ONDRIX_BINARY")) + " export";
    for (const std::string& step : steps)
        command += " " + step;
    command += " " + file;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(file.c_str());
    rmdir(folder);
    return bytes;
}

} // namespace

TEST(Export, SampleForSampleWhatTheWindowPlays)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        QRadioButton* Ui::TForm1::*attenuation; // null: the group is not ticked
        QRadioButton* Ui::TForm1::*dropout;
        bool attenuationNone; // ticked with no step
    };
    const Case cases[] = {
        {"60dB and 700ms", {"--attenuation", "60dB", "--dropout", "700ms"}, &Ui::TForm1::Daempfung7,
         &Ui::TForm1::Abfallzeit7, false},
        {"22dB", {"--attenuation", "22dB"}, &Ui::TForm1::Daempfung3, nullptr, false},
        {"none and 300ms", {"--attenuation", "none", "--dropout", "300ms"}, nullptr, &Ui::TForm1::Abfallzeit3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTimeline timeline;
        TimelineSoundOutput output(timeline);
        output.withMonitor = true; // checked, as every send of the window
        RecordingMessageBox errors;
        TForm1 form(FormParts{output, errors, [](int) { return nullptr; }});
        const Ui::TForm1& ui = form.Controls();
        if (c.attenuation)
            QTest::mouseClick(ui.*c.attenuation, Qt::LeftButton);
        if (c.attenuation || c.attenuationNone)
            QTest::mouseClick(ui.Daempfung_check, Qt::LeftButton);
        if (c.dropout) {
            QTest::mouseClick(ui.*c.dropout, Qt::LeftButton);
            QTest::mouseClick(ui.Abfallzeit_check, Qt::LeftButton);
        }
        QTest::mouseClick(ui.Button1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.SequenceRunning(); }, 10000));
        ASSERT_TRUE(errors.shown.empty()) << errors.shown.front();
        ASSERT_EQ(timeline.streams.size(), 1u);
        const std::vector<std::int16_t> window = WrittenByWindow(timeline);

        const std::vector<std::uint8_t> file = Exported(c.arguments);
        const WaveImageView wave = ParseWaveImage(file);
        EXPECT_EQ(wave.formatTag, 1);
        EXPECT_EQ(wave.channels, timeline.streams[0].channels);
        EXPECT_EQ(static_cast<std::int32_t>(wave.sampleRate), timeline.streams[0].sampleRate);
        ASSERT_EQ(wave.bitsPerSample, 16);
        ASSERT_EQ(wave.samples.size(), window.size() * 2) << "the same length, waits included";
        std::size_t differing = 0;
        std::size_t first = window.size();
        for (std::size_t i = 0; i < window.size(); ++i) {
            const auto sample = static_cast<std::int16_t>(wave.samples[2 * i] | (wave.samples[2 * i + 1] << 8));
            if (sample != window[i] && differing++ == 0)
                first = i;
        }
        EXPECT_EQ(differing, 0u) << "first at sample " << first;
    }
}
