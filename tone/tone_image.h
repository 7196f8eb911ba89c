#pragma once

#include "tone/tone_format.h"

#include <cstdint>
#include <vector>

// Number of samples in a tone of the given length: duration x rate / 1000,
// the fraction of a sample dropped (1 ms gives 11 samples).
//
// The tone's contract is 0 to MaxToneDurationMs. Outside it the count is
// still well defined: a negative duration gives no samples, and a longer
// one is computed in 64 bits, never wrapping (see BuildSineToneImage for
// what happens to an image too large for RIFF's 32-bit sizes).
inline constexpr std::int32_t MaxToneDurationMs = 194'783;
std::int64_t ToneSampleCount(std::int32_t durationMs);

// The highest frequency a tone may have: 0.6 x the sample rate, 6615 Hz.
constexpr bool ToneFrequencyAccepted(std::int32_t frequencyHz)
{
    // f <= 0.6 x rate, kept in integers: 5f <= 3 x rate.
    return static_cast<std::int64_t>(frequencyHz) * 5 <= std::int64_t{3} * ToneSampleRate;
}

// Complete RIFF/WAVE image of a sine tone: 46-byte header, then one byte per
// sample, (trunc(sin(i * f * 2pi / rate) * amplitude) + 127) mod 256.
// Amplitudes above 127 wrap, as the formula says.
//
// The result is exactly what the plain per-sample formula in extended
// precision gives (SineToneSamplesReference), byte for byte. Throws
// std::length_error when the samples would not fit RIFF's 32-bit sizes and
// std::bad_alloc when memory runs out; nothing else.
std::vector<std::uint8_t> BuildSineToneImage(std::int32_t frequencyHz, std::int32_t durationMs,
                                             std::uint8_t amplitude);

// The per-sample formula, evaluated afresh for every sample with no shortcut.
// Kept as the reference the fast builder is checked and benchmarked against.
void SineToneSamplesReference(std::int32_t frequencyHz, std::uint8_t amplitude,
                              std::int64_t firstSample, std::int64_t count, std::uint8_t* out);
