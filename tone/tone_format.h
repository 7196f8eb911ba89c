#pragma once

#include <cstdint>

// Format of every tone image the tool builds: RIFF/WAVE, PCM, mono,
// unsigned 8 bits per sample. The device on the far end was made for
// exactly this format, so none of these values is a setting.
inline constexpr std::uint16_t ToneChannels = 1;
inline constexpr std::int32_t ToneSampleRate = 11025;

inline constexpr char RiffTag[4] = {'R', 'I', 'F', 'F'};
inline constexpr char WaveTag[4] = {'W', 'A', 'V', 'E'};
inline constexpr char FmtTag[4] = {'f', 'm', 't', ' '};
inline constexpr char DataTag[4] = {'d', 'a', 't', 'a'};

// Header bytes in front of the samples: RIFF tag and size, WAVE, "fmt ",
// its size, the 18-byte extended format record, "data" and its size.
inline constexpr std::size_t ToneHeaderSize = 46;
inline constexpr std::uint32_t ToneFormatRecordSize = 18;
