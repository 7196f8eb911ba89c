#pragma once

#include "player/sound_output.h"
#include "player/wave_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Signed 16-bit samples from an image's 8- or 16-bit PCM, without loss: an
// unsigned 8-bit sample u becomes (u - 128) * 256, a 16-bit one is taken as
// it is. The image's own bytes are not touched.
inline bool IsPlayablePcm(const WaveImageView& wave)
{
    return wave.formatTag == 1 && wave.channels > 0 && (wave.bitsPerSample == 8 || wave.bitsPerSample == 16);
}

// The image a stream of `sampleRate` and `channels` is given, parsed and
// checked: 8-bit PCM, or 16-bit where the stream takes it, of the stream's
// own format. Throws SoundOutputError for any other.
inline WaveImageView StreamImage(std::span<const std::uint8_t> image, std::int32_t sampleRate, std::int32_t channels,
                                 bool takesSixteenBit = true)
{
    const WaveImageView wave = ParseWaveImage(image);
    if (!IsPlayablePcm(wave) || (!takesSixteenBit && wave.bitsPerSample != 8))
        throw SoundOutputError("sound image is not 8- or 16-bit PCM");
    if (wave.sampleRate != static_cast<std::uint32_t>(sampleRate) || wave.channels != channels)
        throw SoundOutputError("sound image does not match its stream's format");
    return wave;
}

inline std::size_t SampleCount(const WaveImageView& wave)
{
    return wave.samples.size() / (wave.bitsPerSample / 8u);
}

// Writes `count` samples, from sample `first` on, to `out`.
inline void ConvertToS16(const WaveImageView& wave, std::size_t first, std::size_t count, std::int16_t* out)
{
    if (wave.bitsPerSample == 8) {
        const std::uint8_t* in = wave.samples.data() + first;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::int16_t>((static_cast<int>(in[i]) - 128) * 256);
    } else {
        // Little-endian in the image, as on every machine this runs on.
        std::memcpy(out, wave.samples.data() + 2 * first, 2 * count);
    }
}
