#pragma once

#include "tone/tone_image.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Builds the sound of tone patterns as a recording would hold it.
struct PatternSynth {
    double rate = 11025;
    double amplitude = 1.0; // peak, full scale 1.0
    double frequency = 2000;
    double noiseRms = 0;
    std::vector<float> samples;

    void Silence(double ms) { samples.resize(samples.size() + static_cast<std::size_t>(std::llround(ms * rate / 1000)), 0.0f); }

    void Tone(double ms)
    {
        const auto n = static_cast<std::size_t>(std::llround(ms * rate / 1000));
        for (std::size_t i = 0; i < n; ++i)
            samples.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate)));
    }

    // The tool's own image of the tone, at 11025 Hz only.
    void ToolTone(std::int32_t ms)
    {
        const auto image = BuildSineToneImage(2000, ms, 127);
        for (std::size_t i = 46; i < image.size(); ++i)
            samples.push_back(static_cast<float>(amplitude * (image[i] - 127) / 127.0));
    }

    // Lead, 400 ms gaps, pulses and closing tone; `split` cuts a hole of
    // that many ms into the middle of the first pulse.
    void Pattern(double leadMs, int pulses, double gapMs = 400, double splitMs = 0)
    {
        Tone(leadMs);
        Silence(gapMs);
        for (int p = 0; p < pulses; ++p) {
            if (p == 0 && splitMs > 0) {
                Tone((1000 - splitMs) / 2);
                Silence(splitMs);
                Tone((1000 - splitMs) / 2);
            } else {
                Tone(1000);
            }
            Silence(gapMs);
        }
        Tone(10000);
    }

    std::vector<float> WithNoise(unsigned seed = 1) const
    {
        std::vector<float> out = samples;
        std::mt19937 random(seed);
        std::normal_distribution<float> noise(0.0f, static_cast<float>(noiseRms));
        for (float& s : out)
            s += noise(random);
        return out;
    }
};
