/*
 * Decodes little-endian interleaved PCM to floats, keeping one channel. The sample width sets the
 * step from frame to frame, and each sample is scaled by its format's full range. No state is kept
 * between calls, so a caller that splits a frame across two calls loses it.
 */
#include "listener/sample_format.h"

#include <cmath>
#include <cstring>

std::size_t BytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return 1;
    case SampleFormat::S16LE: return 2;
    case SampleFormat::S24LE: return 3;
    case SampleFormat::S32LE:
    case SampleFormat::F32LE: return 4;
    }
    // Reached only by a value outside the enum; a width above zero keeps frame sizes usable as
    // step and divisor.
    return 1;
}

std::optional<SampleFormat> ParseSampleFormat(const std::string& name)
{
    if (name == "u8") return SampleFormat::U8;
    if (name == "s16") return SampleFormat::S16LE;
    if (name == "s24") return SampleFormat::S24LE;
    if (name == "s32") return SampleFormat::S32LE;
    if (name == "f32") return SampleFormat::F32LE;
    return std::nullopt;
}

void AppendFirstChannel(std::span<const std::uint8_t> bytes, SampleFormat format, int channels,
                        std::vector<float>& out)
{
    const std::size_t width = BytesPerSample(format);
    // Stereo S24LE gives 6 bytes, so 20 bytes yield frames at 0, 6 and 12. A channel count below 1
    // counts as mono, or the loop would not advance.
    const std::size_t frame = width * static_cast<std::size_t>(channels > 0 ? channels : 1);
    for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
        const std::uint8_t* p = bytes.data() + at;
        float v = 0;
        switch (format) {
        case SampleFormat::U8: v = (static_cast<int>(p[0]) - 128) / 128.0f; break;
        case SampleFormat::S16LE: v = static_cast<std::int16_t>(p[0] | (p[1] << 8)) / 32768.0f; break;
        case SampleFormat::S24LE: {
            // The three bytes fill the top of the word, so the sample's sign bit becomes the
            // word's: 0x800000 turns into -1.0.
            const std::int32_t raw = static_cast<std::int32_t>((std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) |
                                                               (std::uint32_t{p[2]} << 24));
            v = static_cast<float>(raw / 2147483648.0);
            break;
        }
        case SampleFormat::S32LE: {
            const std::int32_t raw = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24));
            v = static_cast<float>(raw / 2147483648.0);
            break;
        }
        case SampleFormat::F32LE: {
            const std::uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
            std::memcpy(&v, &bits, 4);
            // NaN or infinity becomes silence, as one such value would spoil any sum it enters.
            if (!std::isfinite(v))
                v = 0;
            break;
        }
        }
        out.push_back(v);
    }
}
