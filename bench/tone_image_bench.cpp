// Building tone images: the builder beside the plain per-sample loop of the
// same formula, in one run. Prints the median of several builds of each.
#include "tone/tone_image.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy, so sorting leaves the caller's timings in run order. The vector must hold at least
// one value, since index 0 is read even when it is empty.
double MedianMs(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    // An odd count makes the median one measured run: of 15 sorted values, index 7 has seven on
    // either side.
    constexpr int Runs = 15;
    std::printf("%-8s %12s %12s %8s %10s %14s\n", "tone", "builder ms", "plain ms", "ratio", "identical",
                "bytes held");
    for (const std::int32_t ms : {1000, 10000, 20000}) {
        std::vector<double> fast, plain;
        std::vector<std::uint8_t> image, reference;
        std::size_t held = 0;
        for (int run = 0; run < Runs; ++run) {
            auto t0 = Clock::now();
            image = BuildSineToneImage(2000, ms, 127);
            auto t1 = Clock::now();
            // Allocation and the copy of the first 46 bytes happen before t2, so the plain time
            // covers the sample loop alone, while the builder's covers its whole call.
            reference.assign(image.size(), 0);
            std::copy(image.begin(), image.begin() + 46, reference.begin());
            auto t2 = Clock::now();
            SineToneSamplesReference(2000, 127, 0, static_cast<std::int64_t>(image.size()) - 46, reference.data() + 46);
            auto t3 = Clock::now();
            fast.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            plain.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
            held = image.capacity();
        }
        const double f = MedianMs(fast), p = MedianMs(plain);
        // A ratio above 1 means the builder was faster; the comparison uses the last run's
        // buffers.
        std::printf("%5d ms %12.3f %12.3f %7.1fx %10s %7zu of %zu\n", ms, f, p, p / f,
                    image == reference ? "yes" : "NO", held, image.size());
    }
    return 0;
}
