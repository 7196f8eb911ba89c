/*
 * Walks the chunks from offset 12, just past the RIFF/WAVE tags, and returns at the first data
 * chunk. The samples are a view into the caller's image, not a copy, so the image must outlive
 * them.
 */
#include "player/wave_image.h"

#include "player/sound_output.h"

#include <cstring>

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    // The top byte is widened to unsigned first: as an int, 0x80 shifted by 24 would reach the
    // sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

WaveImageView ParseWaveImage(std::span<const std::uint8_t> image)
{
    if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 ||
        std::memcmp(image.data() + 8, "WAVE", 4) != 0)
        throw SoundOutputError("sound image is not RIFF/WAVE");

    WaveImageView view;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (image.size() - pos >= 8) {
        const std::uint8_t* chunk = image.data() + pos;
        const std::uint32_t size = Le32(chunk + 4);
        const std::size_t body = pos + 8;
        // Subtracting avoids body + size, which could wrap where size_t has 32 bits.
        if (size > image.size() - body)
            throw SoundOutputError("sound image is truncated");
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16)
                throw SoundOutputError("sound image has a short format chunk");
            view.formatTag = Le16(chunk + 8);
            view.channels = Le16(chunk + 10);
            view.sampleRate = Le32(chunk + 12);
            view.bitsPerSample = Le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                throw SoundOutputError("sound image has data before its format");
            view.samples = image.subspan(body, size);
            return view;
        }
        // Chunks are padded to an even length.
        pos = body + size + (size & 1u);
        // An odd last chunk may lack its pad byte: pos is then one past the end, and the loop's
        // subtraction would wrap to a huge value.
        if (pos > image.size())
            break;
    }
    throw SoundOutputError("sound image has no data chunk");
}
