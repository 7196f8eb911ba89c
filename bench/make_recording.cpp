// Writes long recordings of tone patterns for timing and testing the
// listener: 16-bit mono WAV, at half scale with a little noise.
//
//   make_recording PATH MINUTES [--rate HZ] [--lead-in MS] [--first N] [--chopped]
//
// PATH "-" writes to standard output. By default the recording holds
// patterns of every step one after another: pattern N (counted from 0) is
// the attenuation for even N and the PTT drop-out time for odd N, with
// 2 + N % 7 pulses, each after a pause (5500 ms, or --lead-in MS for the
// first). --first N starts with pattern N. --chopped writes instead a 2000 Hz
// tone chopped by short holes and bursts of 1000 Hz that never leave the
// line quiet for 300 ms: input that never lets a pattern end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Writer {
    Writer(std::FILE* f, unsigned r, std::uint64_t n) : file(f), rate(r), limit(n) {}

    std::FILE* file;
    unsigned rate;
    std::uint64_t frames = 0;
    std::uint64_t limit;
    std::mt19937 random{3};
    std::normal_distribution<double> noise{0.0, 0.003};
    std::vector<std::int16_t> buffer;

    ~Writer() { Flush(); }
    void Flush()
    {
        std::fwrite(buffer.data(), 2, buffer.size(), file);
        buffer.clear();
    }
    void Put(double v)
    {
        if (frames >= limit)
            return;
        buffer.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v + noise(random), -1.0, 1.0) * 32767)));
        if (buffer.size() == 65536)
            Flush();
        ++frames;
    }
    void Silence(double ms)
    {
        for (long i = 0; i < std::lround(ms * rate / 1000); ++i)
            Put(0);
    }
    void Tone(double ms, double hz = 2000)
    {
        for (long i = 0; i < std::lround(ms * rate / 1000); ++i)
            Put(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
};

void Le32(std::FILE* f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }
void Le16(std::FILE* f, std::uint16_t v) { std::fwrite(&v, 2, 1, f); }

int Usage()
{
    std::fprintf(stderr, "usage: make_recording PATH MINUTES [--rate HZ] [--lead-in MS] [--first N] [--chopped]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return Usage();
    unsigned rate = 44100;
    double leadInMs = 5500;
    int first = 0;
    bool chopped = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--chopped")
            chopped = true;
        else if (i + 1 < argc && a == "--rate")
            rate = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (i + 1 < argc && a == "--lead-in")
            leadInMs = std::atof(argv[++i]);
        else if (i + 1 < argc && a == "--first")
            first = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (rate < 8000 || rate > 192000 || first < 0)
        return Usage();
    std::FILE* f = std::strcmp(argv[1], "-") == 0 ? stdout : std::fopen(argv[1], "wb");
    if (!f)
        return 1;
    const auto frames = static_cast<std::uint64_t>(std::atof(argv[2]) * 60 * rate);
    // Too long for the header's size field: "up to the end", as an
    // unfinished recording has it.
    const std::uint64_t bytes = frames * 2;
    const std::uint32_t dataSize =
        bytes + 36 > std::numeric_limits<std::uint32_t>::max() ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    std::fwrite("RIFF", 1, 4, f);
    Le32(f, dataSize == 0xFFFFFFFFu ? dataSize : 36 + dataSize);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Le32(f, 16);
    Le16(f, 1);
    Le16(f, 1);
    Le32(f, rate);
    Le32(f, rate * 2);
    Le16(f, 2);
    Le16(f, 16);
    std::fwrite("data", 1, 4, f);
    Le32(f, dataSize);

    {
        Writer w(f, rate, frames);
        if (chopped) {
            while (w.frames < frames) {
                w.Tone(200);
                w.Silence(40);
                w.Tone(60, 1000);
                w.Silence(40);
            }
        }
        for (int pattern = first; w.frames < frames; ++pattern) {
            w.Silence(pattern == first ? leadInMs : 5500);
            w.Tone(pattern % 2 ? 20000 : 10000);
            w.Silence(400);
            for (int p = 0; p < 2 + pattern % 7; ++p) {
                w.Tone(1000);
                w.Silence(400);
            }
            w.Tone(10000);
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
