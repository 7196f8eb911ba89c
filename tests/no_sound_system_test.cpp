// With no sound output and no mixer at all: a tone fails loudly, the guard
// runs and changes nothing without a word.
#include "app/TForm1.h"
#include "app/sound_system.h"
#include "mixer/alsa_mixer_device.h"
#include "player/alsa_sound_output.h"
#include "tone/sleeper.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "fakes/virtual_timeline.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(NoSoundSystem, ATonePlayedNowhereIsAnError)
{
    AlsaSoundOutput output;
    try {
        output.OpenStream(ToneSampleRate, ToneChannels)->PlayImage(BuildSineToneImage(2000, 100, 127));
        FAIL() << "played with no sound output";
    } catch (const SoundOutputError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("\"default\""), std::string::npos) << text;
        EXPECT_NE(text.find("cannot open"), std::string::npos) << text;
    }
}

TEST(NoSoundSystem, TheGuardRunsQuietly)
{
    EXPECT_EQ(OpenAlsaMixerDevice("default"), nullptr);

    SoundSystem sound = OpenSoundSystem("");
    RecordingMessageBox refusals, errors;
    TForm1 form({*sound.output, refusals, errors, [](int) { return OpenAlsaMixerDevice("default"); }});
    form.show();
    QTest::qWait(350); // a few ticks
    EXPECT_FALSE(form.AudioMixer1().HasDevice());
    EXPECT_TRUE(form.Guard().SavedMasterLevels.empty());
    EXPECT_TRUE(form.Guard().SavedLineLevels.empty());
    form.close();
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_FALSE(form.isVisible());
}

} // namespace
