#include "listener/wav_reader.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The decoder is built for what sound cards and servers record at.
constexpr std::uint32_t MinRate = 8000;
constexpr std::uint32_t MaxRate = 192000;
constexpr std::uint16_t MaxChannels = 64;
// A format chunk longer than this is no format chunk.
constexpr std::uint32_t MaxFormatChunk = 1024;
// An extensible format names its sample format by a GUID: the format tag in
// its first two bytes, then these fourteen, the same for every tag.
constexpr std::uint8_t SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool ReadExactly(std::istream& in, std::uint8_t* to, std::size_t n)
{
    in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

// Skips n bytes without reading them into memory in one piece.
bool Skip(std::istream& in, std::uint64_t n)
{
    std::array<char, 4096> sink;
    while (n > 0) {
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(n, sink.size()));
        in.read(sink.data(), step);
        if (in.gcount() != step)
            return false;
        n -= static_cast<std::uint64_t>(step);
    }
    return true;
}

std::string ChunkName(const std::uint8_t* id)
{
    std::string name;
    for (int k = 0; k < 4; ++k)
        name += (id[k] >= 0x20 && id[k] < 0x7F) ? static_cast<char>(id[k]) : '?';
    return "\"" + name + "\"";
}

// A chunk of odd size is followed by a zero pad byte. Writers that leave it
// out shift every later chunk by one byte; that is said as such rather than
// as whatever the shifted bytes would seem to be.
void SkipPad(std::istream& in, const std::uint8_t* id, std::uint32_t size)
{
    if (!(size & 1u))
        return;
    std::uint8_t pad;
    if (ReadExactly(in, &pad, 1) && pad != 0)
        throw WavError("chunk " + ChunkName(id) + " has the odd size " + std::to_string(size) +
                       " but no pad byte after it");
}

} // namespace

WavReader::WavReader(std::istream& in) : in_(in)
{
    std::uint8_t riff[12];
    if (!ReadExactly(in_, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw WavError("not a RIFF/WAVE file");

    bool haveFormat = false;
    for (;;) {
        std::uint8_t head[8];
        if (!ReadExactly(in_, head, 8))
            throw WavError(haveFormat ? "no data chunk" : "no format chunk");
        const std::uint32_t size = Le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // Which of two formats the samples are in, no reader can know.
            if (haveFormat)
                throw WavError("a second format chunk");
            if (size < 16 || size > MaxFormatChunk)
                throw WavError("format chunk of " + std::to_string(size) + " bytes");
            std::vector<std::uint8_t> fmt(size);
            if (!ReadExactly(in_, fmt.data(), size))
                throw WavError("format chunk is cut short");
            SkipPad(in_, head, size);
            std::uint16_t tag = Le16(&fmt[0]);
            const std::uint16_t channels = Le16(&fmt[2]);
            const std::uint32_t rate = Le32(&fmt[4]);
            const std::uint16_t bits = Le16(&fmt[14]);
            if (tag == 0xFFFE) { // extensible: the real tag opens the sub-format
                if (size < 40)
                    throw WavError("extensible format chunk is too short");
                if (std::memcmp(&fmt[26], SubFormatTail, sizeof SubFormatTail) != 0)
                    throw WavError("unsupported sample format (unknown sub-format GUID)");
                tag = Le16(&fmt[24]);
            }
            if (channels == 0 || channels > MaxChannels)
                throw WavError("unsupported channel count " + std::to_string(channels));
            if (rate < MinRate || rate > MaxRate)
                throw WavError("unsupported sample rate " + std::to_string(rate));
            if (tag == 1 && bits == 8)
                format_ = SampleFormat::U8;
            else if (tag == 1 && bits == 16)
                format_ = SampleFormat::S16LE;
            else if (tag == 1 && bits == 24)
                format_ = SampleFormat::S24LE;
            else if (tag == 1 && bits == 32)
                format_ = SampleFormat::S32LE;
            else if (tag == 3 && bits == 32)
                format_ = SampleFormat::F32LE;
            else
                throw WavError("unsupported sample format (tag " + std::to_string(tag) + ", " + std::to_string(bits) +
                               " bits)");
            rate_ = rate;
            channels_ = channels;
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat)
                throw WavError("data before the format chunk");
            sized_ = size != 0 && size != 0xFFFFFFFFu;
            dataLeft_ = sized_ ? size : std::numeric_limits<std::uint64_t>::max();
            dataSize_ = size;
            return;
        } else {
            if (!Skip(in_, size))
                throw WavError("chunk " + ChunkName(head) + " runs past the end of the file");
            SkipPad(in_, head, size);
        }
    }
}

bool WavReader::Read(std::size_t frames, std::vector<float>& out)
{
    if (cutShort_)
        throw WavError("the data chunk is cut short: " + std::to_string(dataSize_ - dataLeft_) + " of its " +
                       std::to_string(dataSize_) + " bytes are there");
    const std::size_t frameBytes = BytesPerSample(format_) * static_cast<std::size_t>(channels_);
    const std::uint64_t want = std::min<std::uint64_t>(dataLeft_ / frameBytes, frames) * frameBytes;
    if (want == 0)
        return false;
    buffer_.resize(static_cast<std::size_t>(want));
    in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in_.gcount());
    dataLeft_ -= got;
    AppendFirstChannel({buffer_.data(), got}, format_, channels_, out);
    if (got < want) {
        // The file ends before its header said: what is there is decoded,
        // and the next read says so.
        cutShort_ = sized_;
        if (!sized_)
            dataLeft_ = 0;
        return got > 0 || cutShort_;
    }
    return true;
}
