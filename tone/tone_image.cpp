#include "tone/tone_image.h"

#include "tone/tone_format.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

// 2 pi to the 64-bit significand of the x87 extended format.
constexpr long double TwoPi = 6.283185307179586476925286766559005768L;

// w = f x 2pi, formed in extended precision and kept as a double for the
// whole tone: the rounding of this one product is part of the tone's bytes.
double AngularStep(std::int32_t frequencyHz)
{
    return static_cast<double>(static_cast<long double>(frequencyHz) * TwoPi);
}

std::uint8_t SampleByte(long double s)
{
    // Truncation toward zero, then only the low 8 bits of t + 127 count.
    const auto t = static_cast<std::int64_t>(s);
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(t + 127) & 0xFFu);
}

// Distance of s from the nearest value at which truncation changes its
// result. Truncation maps all of (-1, 1) to 0, so zero itself is no edge.
long double TruncationMargin(long double s)
{
    const long double m = std::fabs(s);
    if (m < 1.0L)
        return 1.0L - m;
    const long double frac = m - std::floor(m);
    return std::fmin(frac, 1.0L - frac);
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[4])
{
    out.insert(out.end(), tag, tag + 4);
}

// Fills count samples from sample 0. A sine of f Hz sampled at 11025 Hz
// repeats every 11025 / gcd(f, 11025) samples, so one period is computed
// with the full formula and copied on. The copy is exact only while every
// sample of the period lies further from a truncation edge than the drift
// that the formula's own rounding builds up by the last sample; when it does
// not, every sample is computed afresh instead.
void FillSamples(std::int32_t frequencyHz, std::uint8_t amplitude, std::int64_t count,
                 std::uint8_t* out)
{
    if (count <= 0)
        return;
    const std::int64_t absF = frequencyHz < 0 ? -static_cast<std::int64_t>(frequencyHz) : frequencyHz;
    const std::int64_t period = ToneSampleRate / std::gcd(absF, std::int64_t{ToneSampleRate});
    const std::int64_t first = std::min(period, count);

    const double w = AngularStep(frequencyHz);
    long double minMargin = std::numeric_limits<long double>::infinity();
    for (std::int64_t i = 0; i < first; ++i) {
        const long double phase = (static_cast<long double>(i) * w) / ToneSampleRate;
        const long double s = sinl(phase) * amplitude;
        out[i] = SampleByte(s);
        minMargin = std::fmin(minMargin, TruncationMargin(s));
    }
    if (first == count)
        return;

    // Bound of how far the formula's sample i may stray from the ideal sine
    // at the same phase: the error of w itself grows with i, the roundings
    // of the product, the division and the sine do not.
    const long double exactStep = static_cast<long double>(frequencyHz) * TwoPi;
    const long double last = static_cast<long double>(count - 1);
    const long double phaseDrift = last * std::fabs(static_cast<long double>(w) - exactStep) / ToneSampleRate
                                   + std::fabs(last * exactStep / ToneSampleRate) * 0x1p-60L + 0x1p-58L;
    const long double sampleDrift = 2.0L * amplitude * phaseDrift;
    if (minMargin > 4.0L * sampleDrift) {
        for (std::int64_t done = first; done < count;) {
            const std::int64_t n = std::min(done, count - done);
            std::memcpy(out + done, out, static_cast<std::size_t>(n));
            done += n;
        }
        return;
    }
    SineToneSamplesReference(frequencyHz, amplitude, first, count - first, out + first);
}

} // namespace

std::int64_t ToneSampleCount(std::int32_t durationMs)
{
    if (durationMs <= 0)
        return 0;
    return static_cast<std::int64_t>(durationMs) * ToneSampleRate / 1000;
}

void SineToneSamplesReference(std::int32_t frequencyHz, std::uint8_t amplitude,
                              std::int64_t firstSample, std::int64_t count, std::uint8_t* out)
{
    const double w = AngularStep(frequencyHz);
    for (std::int64_t k = 0; k < count; ++k) {
        const long double phase = (static_cast<long double>(firstSample + k) * w) / ToneSampleRate;
        out[k] = SampleByte(sinl(phase) * amplitude);
    }
}

std::vector<std::uint8_t> BuildSineToneImage(std::int32_t frequencyHz, std::int32_t durationMs,
                                             std::uint8_t amplitude)
{
    const std::int64_t n = ToneSampleCount(durationMs);
    constexpr std::int64_t riffLimit = std::int64_t{std::numeric_limits<std::uint32_t>::max()} - 38;
    if (n > riffLimit)
        throw std::length_error("tone of " + std::to_string(durationMs) +
                                " ms is too long for a RIFF/WAVE image");

    constexpr std::uint16_t bitsPerSample = 8;
    const std::uint16_t blockAlign = static_cast<std::uint16_t>((ToneChannels * bitsPerSample) >> 3);

    std::vector<std::uint8_t> image;
    image.reserve(ToneHeaderSize + static_cast<std::size_t>(n));
    PutTag(image, RiffTag);
    PutLe32(image, static_cast<std::uint32_t>(38 + n));
    PutTag(image, WaveTag);
    PutTag(image, FmtTag);
    PutLe32(image, ToneFormatRecordSize);
    // The extended format record: tag, channels, rate, bytes per second,
    // block align, bits per sample, and a count of extra bytes (none).
    PutLe16(image, 1);
    PutLe16(image, ToneChannels);
    PutLe32(image, static_cast<std::uint32_t>(ToneSampleRate));
    PutLe32(image, static_cast<std::uint32_t>(blockAlign * ToneSampleRate));
    PutLe16(image, blockAlign);
    PutLe16(image, bitsPerSample);
    PutLe16(image, 0);
    PutTag(image, DataTag);
    PutLe32(image, static_cast<std::uint32_t>(n));

    image.resize(ToneHeaderSize + static_cast<std::size_t>(n));
    FillSamples(frequencyHz, amplitude, n, image.data() + ToneHeaderSize);
    return image;
}
