#include "listener/tone_detector.h"

#include <algorithm>
#include <cmath>

namespace {

// Weakest sound reported as other sound (RMS).
constexpr double MinOtherRms = 0.01;
// A tone edge is where the tone's band reaches this share of the tone's
// amplitude, and the signal this share of its peak; a sine starting at
// phase 0 gets there within two samples.
constexpr double EdgeShare = 0.5;
// Other sound shorter than this is not reported: the windows across a
// tone's edge hold part tone and part silence and read as other sound.
constexpr double MinOtherSeconds = 0.020;
// Samples kept for placing edges after the fact.
constexpr double HistorySeconds = 0.080;

} // namespace

ToneDetector::ToneDetector(double sampleRate)
    : rate_(sampleRate),
      block_(std::max<std::int64_t>(1, std::llround(sampleRate * BlockSeconds))),
      window_(std::max<std::int64_t>(2, std::llround(sampleRate * WindowSeconds))),
      cycle_(std::max<std::int64_t>(2, std::llround(sampleRate / ToneHz))),
      coefficient_(2.0 * std::cos(2.0 * M_PI * ToneHz / sampleRate)),
      history_(static_cast<std::size_t>(std::llround(sampleRate * HistorySeconds)) + 1, 0.0f)
{
}

float ToneDetector::At(std::int64_t index) const
{
    if (index < 0 || index >= position_ || position_ - index > static_cast<std::int64_t>(history_.size()))
        return 0.0f;
    return history_[static_cast<std::size_t>(index % static_cast<std::int64_t>(history_.size()))];
}

// True when the cycle that begins (direction +1) or ends (-1) at `index`
// reaches the threshold at least twice: a sine does in every cycle at any
// rate from 8 kHz up, a lone noise spike does not.
bool ToneDetector::ToneAround(std::int64_t index, float threshold, int direction) const
{
    if (std::fabs(At(index)) < threshold)
        return false;
    int hits = 0;
    for (std::int64_t k = 0; k < cycle_; ++k)
        hits += std::fabs(At(index + direction * k)) >= threshold;
    return hits >= 2;
}

// The rough edge: the centre of the first (onset) or last (offset) window
// whose 2000 Hz amplitude reaches half the tone's. A window centred on an
// edge holds the tone for half its length, so its amplitude is half the
// tone's whatever else sounds; sound under the tone moves that amplitude
// little, where it carries single samples across any threshold.
std::int64_t ToneDetector::BandEdge(std::int64_t from, std::int64_t to, double amplitude, int direction) const
{
    const auto at = [this](std::int64_t i) { return At(i); };
    const auto reaches = [&](std::int64_t centre) {
        const std::int64_t start = centre - window_ / 2;
        return MeasureWindow(at, start, start + window_, coefficient_).amplitude >= EdgeShare * amplitude;
    };
    if (direction > 0) {
        for (std::int64_t c = from; c < to; ++c)
            if (reaches(c))
                return c;
        return to;
    }
    for (std::int64_t c = to - 1; c >= from; --c)
        if (reaches(c))
            return c + 1;
    return from;
}

// Near the rough edge, the sample where the signal first (or last) reaches
// half the tone's peak in a cycle that is tone: exact where nothing else
// sounds, and never further from the rough edge than two cycles where
// something does.
std::int64_t ToneDetector::RefineOnset(std::int64_t from, std::int64_t to, double amplitude) const
{
    from = std::max<std::int64_t>(from, 0);
    const std::int64_t rough = BandEdge(from, to, amplitude, +1);
    const float threshold = static_cast<float>(EdgeShare * amplitude);
    for (std::int64_t i = std::max(from, rough - 2 * cycle_); i < std::min(to, rough + 2 * cycle_); ++i)
        if (ToneAround(i, threshold, +1))
            return i;
    return rough;
}

std::int64_t ToneDetector::RefineOffset(std::int64_t from, std::int64_t to, double amplitude) const
{
    from = std::max<std::int64_t>(from, 0);
    const std::int64_t rough = BandEdge(from, to, amplitude, -1);
    const float threshold = static_cast<float>(EdgeShare * amplitude);
    for (std::int64_t i = std::min(to, rough + 2 * cycle_) - 1; i >= std::max(from, rough - 2 * cycle_); --i)
        if (ToneAround(i, threshold, -1))
            return i + 1;
    return rough;
}

void ToneDetector::Push(std::span<const float> samples, std::vector<Segment>& out)
{
    const auto size = static_cast<std::int64_t>(history_.size());
    for (float s : samples) {
        history_[static_cast<std::size_t>(position_ % size)] = std::isfinite(s) ? s : 0.0f;
        ++position_;
        if (++sinceAnalysis_ == block_) {
            sinceAnalysis_ = 0;
            if (position_ >= window_)
                Analyse(out);
        }
    }
}

void ToneDetector::Analyse(std::vector<Segment>& out)
{
    // Goertzel over the last window, with the window's total power.
    const WindowFigures figures =
        MeasureWindow([this](std::int64_t i) { return At(i); }, position_ - window_, position_, coefficient_);
    const double toneAmplitude = figures.amplitude; // peak of a sine filling the window
    const double share = figures.share;

    State now = State::Quiet;
    if (share >= ToneDominance && toneAmplitude >= MinToneAmplitude)
        now = State::Tone;
    else if (std::sqrt(figures.meanPower) >= MinOtherRms)
        now = State::Other;

    const std::int64_t windowStart = position_ - window_;
    if (state_ == State::Tone && onsetPending_ && now == State::Tone && windowStart >= onsetTo_) {
        // The first window wholly inside the tone gives its steady amplitude.
        toneAmplitude_ = toneAmplitude;
        segmentStart_ = RefineOnset(onsetFrom_, onsetTo_, toneAmplitude_);
        onsetPending_ = false;
    } else if (state_ == State::Tone && !onsetPending_ && now == State::Tone) {
        toneAmplitude_ = std::max(toneAmplitude_, toneAmplitude);
    }
    if (now == state_)
        return;

    // The edge lies within the last window and the hop before it.
    const std::int64_t edgeFrom = windowStart - block_;
    if (state_ == State::Tone) {
        if (onsetPending_) {
            // Too short to have a steady part: place both edges with what
            // the tone showed.
            toneAmplitude_ = std::max(toneAmplitude_, toneAmplitude);
            segmentStart_ = RefineOnset(onsetFrom_, onsetTo_, toneAmplitude_);
            onsetPending_ = false;
        }
        const std::int64_t end = std::max(segmentStart_ + 1, RefineOffset(edgeFrom, position_, toneAmplitude_));
        out.push_back({Segment::Kind::Tone, segmentStart_, end, toneAmplitude_});
        segmentStart_ = end;
    } else if (state_ == State::Other) {
        if (static_cast<double>(windowStart - segmentStart_) >= MinOtherSeconds * rate_)
            out.push_back({Segment::Kind::OtherSound, segmentStart_, windowStart, 0.0});
        segmentStart_ = windowStart;
    }

    state_ = now;
    if (now == State::Tone) {
        onsetPending_ = true;
        onsetFrom_ = std::max(edgeFrom, segmentStart_);
        onsetTo_ = position_;
        segmentStart_ = onsetFrom_;
        toneAmplitude_ = toneAmplitude;
    } else if (now == State::Other) {
        segmentStart_ = std::max(segmentStart_, windowStart + window_ / 2);
    }
}

void ToneDetector::Finish(std::vector<Segment>& out)
{
    if (state_ == State::Tone) {
        if (onsetPending_)
            segmentStart_ = RefineOnset(onsetFrom_, onsetTo_, toneAmplitude_);
        const std::int64_t end = RefineOffset(position_ - window_, position_, toneAmplitude_);
        out.push_back({Segment::Kind::Tone, segmentStart_, std::max(end, segmentStart_ + 1), toneAmplitude_});
    } else if (state_ == State::Other && static_cast<double>(position_ - segmentStart_) >= MinOtherSeconds * rate_) {
        out.push_back({Segment::Kind::OtherSound, segmentStart_, position_, 0.0});
    }
    state_ = State::Quiet;
    onsetPending_ = false;
}

std::vector<ToneDetector::Segment> FindTones(std::span<const float> samples, double sampleRate)
{
    ToneDetector detector(sampleRate);
    std::vector<ToneDetector::Segment> segments;
    detector.Push(samples, segments);
    detector.Finish(segments);
    std::erase_if(segments, [](const auto& s) { return s.kind != ToneDetector::Segment::Kind::Tone; });
    return segments;
}
