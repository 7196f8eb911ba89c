#pragma once

#include "player/sound_output.h"

#include <string>

// Plays images through an ALSA PCM, by default "default", so the user's own
// set-up decides where the sound goes: PulseAudio, PipeWire or a plain card.
class AlsaSoundPlayer final : public SoundPlayer {
public:
    explicit AlsaSoundPlayer(std::string pcmName = "default");

    void PlayImage(std::span<const std::uint8_t> image) override;

private:
    std::string pcmName_;
};
