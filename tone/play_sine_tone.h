#pragma once

#include <cstdint>
#include <string>

class MessageBox;
class SoundPlayer;

// Where tones go: the player for the sound, the box for the refusal.
struct ToneOutput {
    SoundPlayer& player;
    MessageBox& messages;
};

// Builds the tone's image afresh and plays it; returns once the player has
// taken its last sample (SoundPlayer::PlayImage), so the next tone or gap
// follows it without overlap. A frequency above 0.6 x the sample rate
// (ToneFrequencyAccepted) is refused with a message instead, and nothing is
// played; no pattern's tone is (programming_sequence.cpp). Errors of the
// player pass to the caller.
void PlaySineTone(ToneOutput& output, std::int32_t frequencyHz, std::int32_t durationMs,
                  std::uint8_t amplitude);

// "Sample rate of 11025 is too Low to play a tone of 6616Hz"
std::string ToneRefusalText(std::int32_t frequencyHz);
