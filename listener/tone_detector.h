#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

// Finds where the 2000 Hz tone sounds in a stream of samples, to within a
// fraction of a millisecond, and where other sound does.
//
// Each 5 ms the last 10 ms are weighed with a Goertzel filter at 2000 Hz: a
// window is tone when the 2000 Hz component carries most of its power and is
// loud enough, other sound when it is loud but the tone does not dominate
// (a 1000 Hz or 3000 Hz tone, speech, noise bursts), quiet otherwise. The
// edges of a tone are then found in the stored history: roughly where the
// 2000 Hz band of a window centred there reaches half the tone's, which
// sound under the tone barely moves, then to the sample near that.
// The figures of one window of samples at the detector's frequency, as the
// detector weighs them (Goertzel with `coefficient` = 2 cos(2 pi f / rate)):
// the peak of a sine of that frequency filling the window, and the share of
// the window's power it carries. `at(i)` gives sample i of [from, to).
struct WindowFigures {
    double amplitude = 0;
    double share = 0;
    double meanPower = 0; // of all the window's sound
};
template <typename SampleAt>
WindowFigures MeasureWindow(const SampleAt& at, std::int64_t from, std::int64_t to, double coefficient)
{
    double s1 = 0, s2 = 0, power = 0;
    for (std::int64_t i = from; i < to; ++i) {
        const double x = at(i);
        power += x * x;
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(to - from);
    const double magnitude2 = std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    WindowFigures figures;
    figures.amplitude = 2.0 * std::sqrt(magnitude2) / n;
    figures.meanPower = power / n;
    figures.share =
        figures.meanPower > 0 ? (figures.amplitude * figures.amplitude / 2.0) / figures.meanPower : 0.0;
    return figures;
}

class ToneDetector {
public:
    struct Segment {
        enum class Kind { Tone, OtherSound };
        Kind kind;
        std::int64_t start; // first sample
        std::int64_t end;   // one past the last sample
        double amplitude;   // tone: peak amplitude, full scale 1.0
    };

    // The weighing, for whoever must see the 2000 Hz band as this detector
    // does (the send check's watch over silences).
    static constexpr double ToneHz = 2000.0;
    static constexpr double BlockSeconds = 0.005;
    static constexpr double WindowSeconds = 0.010; // 20 cycles; 1000 and 3000 Hz fall far outside the filter
    // The tone carries at least this share of a window's power. A window that
    // the tone fills for a fraction f of its length has a share of about f, so
    // this also says that the tone fills more than half of it.
    static constexpr double ToneDominance = 0.5;
    // Weakest tone taken as a tone: peak 0.01 of full scale, -40 dBFS, well
    // below the 5 % (-26 dBFS) a quiet output still gives.
    static constexpr double MinToneAmplitude = 0.01;

    explicit ToneDetector(double sampleRate);

    // Samples in full scale -1..1. Finished segments are appended to `out`.
    void Push(std::span<const float> samples, std::vector<Segment>& out);
    // Closes a segment that is still open at the end of the input.
    void Finish(std::vector<Segment>& out);

    // Samples consumed so far.
    std::int64_t Position() const { return position_; }
    bool InTone() const { return state_ == State::Tone; }
    double SampleRate() const { return rate_; }

private:
    enum class State { Quiet, Tone, Other };

    void Analyse(std::vector<Segment>& out);
    float At(std::int64_t index) const;
    bool ToneAround(std::int64_t index, float threshold, int direction) const;
    std::int64_t BandEdge(std::int64_t from, std::int64_t to, double amplitude, int direction) const;
    std::int64_t RefineOnset(std::int64_t from, std::int64_t to, double amplitude) const;
    std::int64_t RefineOffset(std::int64_t from, std::int64_t to, double amplitude) const;

    double rate_;
    std::int64_t block_;  // hop between analyses
    std::int64_t window_; // samples analysed each time
    std::int64_t cycle_;  // samples in one cycle of the tone
    double coefficient_;  // Goertzel: 2 cos(2 pi f / rate)
    std::vector<float> history_;
    std::int64_t position_ = 0;
    std::int64_t sinceAnalysis_ = 0;

    State state_ = State::Quiet;
    std::int64_t segmentStart_ = 0;
    // A tone's onset is placed once its steady amplitude is known.
    bool onsetPending_ = false;
    std::int64_t onsetFrom_ = 0;
    std::int64_t onsetTo_ = 0;
    double toneAmplitude_ = 0;
};

// The tones in a whole recording, in order.
std::vector<ToneDetector::Segment> FindTones(std::span<const float> samples, double sampleRate);
