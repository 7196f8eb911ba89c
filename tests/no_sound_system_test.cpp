// With no sound output and no mixer at all: a tone fails loudly, the guard
// runs and changes nothing without a word.
#include "app/TForm1.h"
#include "app/sound_system.h"
#include "mixer/alsa_mixer_device.h"
#include "mixer/mixer_device_choice.h"
#include "mixer/pulse_mixer_device.h"
#include "player/alsa_sound_output.h"
#include "tone/sleeper.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include "fakes/memory_mixer_device.h"
#include "fakes/virtual_timeline.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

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
    RecordingMessageBox errors;
    TForm1 form({*sound.output, errors, [](int) { return OpenAlsaMixerDevice("default"); }});
    form.show();
    QTest::qWait(350); // a few ticks
    EXPECT_FALSE(form.AudioMixer1().HasDevice());
    EXPECT_TRUE(form.Guard().SavedMasterLevels.empty());
    EXPECT_TRUE(form.Guard().SavedLineLevels.empty());
    form.close();
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_FALSE(form.isVisible());
}

// With no server there, the window holds the card. A card whose mixer
// announces its changes on a descriptor is looked at when it does, and
// otherwise only by a slow safety net; one that announces nothing is looked
// at on a short tick. (No real card here: its mixer is one in memory, its
// descriptor an eventfd.)
TEST(NoSoundSystem, TheWindowFollowsWhatTheCardReports)
{
    using Values = std::vector<std::int32_t>;
    for (const bool announces : {true, false}) {
        SCOPED_TRACE(announces ? "a card that announces changes" : "a card that announces none");
        const int announced = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(announced, 0);
        MemoryMixerDevice* card = nullptr;
        auto openCard = [&]() -> std::unique_ptr<MixerDevice> {
            auto device = std::make_unique<MemoryMixerDevice>();
            device->layout = {{{100, 2, {{1, ControlKind::Volume, 0, {}}, {2, ControlKind::Mute, 0, {}}}}, {}}};
            device->values = {{1, {30000, 20000}}, {2, {1}}};
            if (announces) {
                device->reports = true;
                device->descriptors = {announced};
                device->onRefresh = [announced] {
                    eventfd_t count = 0;
                    eventfd_read(announced, &count);
                };
            }
            card = device.get();
            return device;
        };
        SoundSystem sound = OpenSoundSystem("");
        RecordingMessageBox errors;
        TForm1 form({*sound.output, errors,
                     [&](int) { return OpenMixerDevice(OpenPulseMixerDevice(""), openCard); }});
        form.show();
        ASSERT_NE(card, nullptr) << "the card stands in for the absent server";
        const Values held{HeldLevel, HeldLevel};
        ASSERT_EQ(card->values[1], held);

        int watched = 0;
        for (const QSocketNotifier* notifier : form.findChildren<QSocketNotifier*>())
            watched += notifier->isEnabled() && notifier->socket() == announced;
        EXPECT_EQ(watched, announces ? 1 : 0);
        EXPECT_TRUE(form.Timer1().isActive());
        if (announces) {
            EXPECT_EQ(form.Timer1().interval(), SafetyNetCheckInterval.count());
            form.Timer1().stop(); // only the descriptor drives the guard now
        } else {
            EXPECT_EQ(form.Timer1().interval(), UnreportedCheckInterval.count());
        }

        card->values[1] = {100, 100};
        if (announces)
            eventfd_write(announced, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->values[1] == held; }, 5000));
        if (announces) {
            // The check took in what was announced: the descriptor is quiet
            // again, and nothing checks until the next announcement.
            const int refreshes = card->refreshes;
            QTest::qWait(300);
            EXPECT_EQ(card->refreshes, refreshes);
        }

        form.close();
        EXPECT_EQ(card->values[1], (Values{30000, 20000}));
        EXPECT_TRUE(errors.shown.empty());
        close(announced);
    }
}

} // namespace
