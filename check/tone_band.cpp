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
        history_[static_cast<std::size_t>(position_ % window_)] = std::isfinite(s) ? s : 0.0f;
        ++position_;
        if (++sinceWindow_ < hop_ || position_ < window_)
            continue;
        sinceWindow_ = 0;
        double s1 = 0, s2 = 0, power = 0;
        for (std::int64_t i = position_ - window_; i < position_; ++i) {
            const double x = history_[static_cast<std::size_t>(i % window_)];
            power += x * x;
            const double s0 = x + coefficient_ * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double n = static_cast<double>(window_);
        const double magnitude2 = std::max(0.0, s1 * s1 + s2 * s2 - coefficient_ * s1 * s2);
        const double amplitude = 2.0 * std::sqrt(magnitude2) / n;
        const double meanPower = power / n;
        const double share = meanPower > 0 ? std::min(1.0, (amplitude * amplitude / 2.0) / meanPower) : 0.0;
        out.push_back({position_ - window_, position_, amplitude, share});
    }
}
