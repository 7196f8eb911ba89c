#pragma once

#include <cstdint>
#include <span>

// The PCM format and samples of a RIFF/WAVE image held in memory.
struct WaveImageView {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::span<const std::uint8_t> samples;
};

// Walks the chunks of a RIFF/WAVE image. Throws SoundOutputError when the
// image is not one (no RIFF/WAVE tags, no format or data chunk, a chunk that
// runs past the end). A data chunk that claims more than the image holds is
// an error too: the player would otherwise read past the buffer.
WaveImageView ParseWaveImage(std::span<const std::uint8_t> image);
