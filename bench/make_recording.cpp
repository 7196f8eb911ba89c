// Writes a long recording of tone patterns for timing the listener:
// 16-bit mono WAV at 44100 Hz, patterns of every step one after another
// with the pauses between them, at half scale with a little noise.
//
//   make_recording PATH MINUTES
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr unsigned Rate = 44100;

struct Writer {
    std::FILE* file;
    std::uint64_t frames = 0;
    std::uint64_t limit;
    std::mt19937 random{3};
    std::normal_distribution<double> noise{0.0, 0.003};

    void Put(double v)
    {
        if (frames >= limit)
            return;
        const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v + noise(random), -1.0, 1.0) * 32767));
        std::fwrite(&s, 2, 1, file);
        ++frames;
    }
    void Silence(double ms)
    {
        for (long i = 0; i < std::lround(ms * Rate / 1000); ++i)
            Put(0);
    }
    void Tone(double ms)
    {
        for (long i = 0; i < std::lround(ms * Rate / 1000); ++i)
            Put(0.5 * std::sin(2 * M_PI * 2000.0 * i / Rate));
    }
};

void Le32(std::FILE* f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }
void Le16(std::FILE* f, std::uint16_t v) { std::fwrite(&v, 2, 1, f); }

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_recording PATH MINUTES\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f)
        return 1;
    const std::uint64_t frames = static_cast<std::uint64_t>(std::atof(argv[2]) * 60 * Rate);
    const auto bytes = static_cast<std::uint32_t>(frames * 2);
    std::fwrite("RIFF", 1, 4, f);
    Le32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Le32(f, 16);
    Le16(f, 1);
    Le16(f, 1);
    Le32(f, Rate);
    Le32(f, Rate * 2);
    Le16(f, 2);
    Le16(f, 16);
    std::fwrite("data", 1, 4, f);
    Le32(f, bytes);

    Writer w{f, 0, frames};
    for (int pattern = 0; w.frames < frames; ++pattern) {
        w.Silence(5500);
        w.Tone(pattern % 2 ? 20000 : 10000);
        w.Silence(400);
        for (int p = 0; p < 2 + pattern % 7; ++p) {
            w.Tone(1000);
            w.Silence(400);
        }
        w.Tone(10000);
    }
    std::fclose(f);
    return 0;
}
