// libFuzzer target: arbitrary samples at an arbitrary rate into the
// decoder, in blocks of arbitrary size. The first bytes choose the rate and
// the block size, the rest are 16-bit samples.
#include "listener/pattern_decoder.h"
#include "listener/sample_format.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const double rates[] = {8000, 11025, 16000, 22050, 44100, 48000};
    const double rate = rates[data[0] % 6];
    const std::size_t block = 1 + data[1] * 7u;
    std::vector<float> samples;
    AppendFirstChannel({data + 2, size - 2}, SampleFormat::S16LE, 1 + data[0] / 128, samples);
    PatternDecoder decoder(rate);
    for (std::size_t at = 0; at < samples.size(); at += block)
        decoder.Push({samples.data() + at, std::min(block, samples.size() - at)});
    decoder.Finish();
    return 0;
}
