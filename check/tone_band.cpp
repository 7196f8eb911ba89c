/*
 * Cuts the sample stream into overlapping or adjoining windows through a ring buffer that carries
 * over between pushes, so block sizes don't affect the result.
 */
#include "check/tone_band.h"

#include "listener/tone_detector.h"

#include <algorithm>
#include <cmath>

ToneBand::ToneBand(double sampleRate)
    : hop_(std::max<std::int64_t>(1, std::llround(sampleRate * ToneDetector::BlockSeconds))),
      window_(std::max<std::int64_t>(2, std::llround(sampleRate * ToneDetector::WindowSeconds))),
      coefficient_(2.0 * std::cos(2.0 * M_PI * ToneDetector::ToneHz / sampleRate)),
      history_(static_cast<std::size_t>(window_), 0.0f)
{
}

void ToneBand::Push(std::span<const float> samples, std::vector<Window>& out)
{
    for (float s : samples) {
        // A NaN or infinity counts as silence; otherwise it would spoil each window holding it.
        history_[static_cast<std::size_t>(position_ % window_)] = std::isfinite(s) ? s : 0.0f;
        ++position_;
        // The count runs on while the ring first fills: with hop 240 and window 480, windows end
        // at 480, 720, 960.
        if (++sinceWindow_ < hop_ || position_ < window_)
            continue;
        sinceWindow_ = 0;
        const WindowFigures figures = MeasureWindow(
            [this](std::int64_t i) { return history_[static_cast<std::size_t>(i % window_)]; }, position_ - window_,
            position_, coefficient_);
        out.push_back({position_ - window_, position_, figures.amplitude, std::min(1.0, figures.share)});
    }
}
