// libFuzzer target: an untrusted file through the WAV reader and the
// pattern decoder, as ondrix-listen reads it. Nothing may crash, hang or
// take memory beyond the stream's own size.
#include "listener/pattern_decoder.h"
#include "listener/wav_reader.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        WavReader reader(in);
        PatternDecoder decoder(reader.SampleRate());
        std::vector<float> block;
        while (reader.Read(512, block)) {
            decoder.Push(block);
            block.clear();
        }
        decoder.Finish();
    } catch (const WavError&) {
    }
    return 0;
}
