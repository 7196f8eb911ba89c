// The real player through a real sound server: what PlaySineTone hands to
// ALSA's "default" reaches the output whole, in order and on time.
#include "device/tone_detector.h"
#include "player/alsa_sound_player.h"
#include "tone/play_sine_tone.h"
#include "tone/sleeper.h"

#include "fakes/virtual_timeline.h"
#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

TEST(SoundOutput, TonesReachTheSinkWholeAndInOrder)
{
    AlsaSoundPlayer player;
    SystemSleeper sleeper;
    RecordingMessageBox messages;
    ToneOutput output{player, messages};
    MonitorRecording recording;

    const std::int32_t lengths[] = {300, 1000, 0, 300};
    std::vector<double> callMs;
    for (std::int32_t ms : lengths) {
        const auto start = Clock::now();
        PlaySineTone(output, 2000, ms, 127);
        callMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        sleeper.Sleep(400);
    }
    const std::vector<float> samples = recording.Stop();

    // The call returns only once its tone has sounded.
    EXPECT_GE(callMs[0], 295);
    EXPECT_GE(callMs[1], 995);

    const std::vector<ToneDetector::Segment> tones = FindTones(samples, recording.Rate());
    ASSERT_EQ(tones.size(), 3u) << "the empty image plays nothing";
    const double rate = recording.Rate();
    const double expected[] = {300, 1000, 300};
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_NEAR((tones[i].end - tones[i].start) * 1000.0 / rate, expected[i], 2.0) << "tone " << i;
        EXPECT_GT(tones[i].amplitude, 0.9) << "the tone leaves at full level";
    }
    // The next tone never overlaps: every gap is the sleep or more. Edges
    // seen through the sink's 44.1 kHz resampler are good to about a
    // millisecond (a tone reads 0.8 ms short there), hence the allowance.
    EXPECT_GE((tones[1].start - tones[0].end) * 1000.0 / rate, 400.0 - 1.0);
    EXPECT_GE((tones[2].start - tones[1].end) * 1000.0 / rate, 800.0 - 2.0);
}

// After a tone the player holds nothing open at the sound server, and a
// tone after a long pause still plays.
TEST(SoundOutput, NoStreamLingersAfterATone)
{
    AlsaSoundPlayer player;
    RecordingMessageBox messages;
    ToneOutput output{player, messages};
    MonitorRecording recording;
    PlaySineTone(output, 2000, 200, 127);
    SystemSleeper().Sleep(500);
    EXPECT_EQ(RunCommand("pactl list short sink-inputs | grep -c . || true"), "0\n");
    PlaySineTone(output, 2000, 200, 127);
    const std::vector<float> samples = recording.Stop();

    EXPECT_EQ(FindTones(samples, recording.Rate()).size(), 2u);
}

} // namespace
