/*
 * Builds a sine tone as a WAVE image in memory and hands it to the player, or shows a refusal in
 * the message box.
 */
#include "tone/play_sine_tone.h"

#include "player/sound_output.h"
#include "tone/message_box.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

std::string ToneRefusalText(std::int32_t frequencyHz)
{
    return "Sample rate of " + std::to_string(ToneSampleRate) + " is too Low to play a tone of " +
           std::to_string(frequencyHz) + "Hz";
}

void PlaySineTone(ToneOutput& output, std::int32_t frequencyHz, std::int32_t durationMs,
                  std::uint8_t amplitude)
{
    // 5 x 6615 = 33075 still passes, 5 x 6616 = 33080 does not.
    if (!ToneFrequencyAccepted(frequencyHz)) {
        output.messages.Show(ToneRefusalText(frequencyHz));
        return;
    }
    const std::vector<std::uint8_t> image = BuildSineToneImage(frequencyHz, durationMs, amplitude);
    output.player.PlayImage(image);
}
