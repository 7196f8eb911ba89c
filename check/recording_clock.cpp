/*
 * Folds the previous lag into the floor before computing the new one, so LostMs measures the
 * latest arrival against earlier ones only.
 */
#include "check/recording_clock.h"

#include <algorithm>

void RecordingClock::Arrived(double seconds, std::size_t frames)
{
    if (!started_) {
        started_ = true;
        first_ = seconds;
        // No time has passed yet, so the lag starts negative: 480 frames at 48000 give -10 ms.
        lag_ = floor_ = -static_cast<double>(frames) / rate_;
        frames_ = static_cast<double>(frames);
        return;
    }
    floor_ = std::min(floor_, lag_);
    frames_ += static_cast<double>(frames);
    lag_ = (seconds - first_) - frames_ / rate_;
}

double RecordingClock::LostMs() const
{
    return std::max(0.0, lag_ - floor_) * 1000;
}
