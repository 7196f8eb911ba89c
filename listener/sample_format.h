#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Interleaved PCM sample formats the listener reads.
enum class SampleFormat { U8, S16LE, S24LE, S32LE, F32LE };

std::size_t BytesPerSample(SampleFormat format);
// "u8", "s16", "s24", "s32", "f32"
std::optional<SampleFormat> ParseSampleFormat(const std::string& name);

// Appends the first channel of whole frames in `bytes` to `out` as floats in
// -1..1. Bytes of an unfinished frame at the end are ignored.
void AppendFirstChannel(std::span<const std::uint8_t> bytes, SampleFormat format, int channels,
                        std::vector<float>& out);
