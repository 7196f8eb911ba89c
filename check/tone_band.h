#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The 2000 Hz band as the device's detector weighs it (ToneDetector): each
// hop, the last window through a Goertzel filter at the tone's pitch, with
// the window's total power. Where the detector only says tone or not, this
// gives every window's figures, for the send check's watch over silences
// (sound below the detector's bound that a device may still count) and for
// the tones' level (a middle figure, not the loudest window, so sound under
// a tone does not move it).
class ToneBand {
public:
    struct Window {
        std::int64_t start; // first sample
        std::int64_t end;   // one past the last
        double amplitude;   // peak of a 2000 Hz sine that would give this band power
        double share;       // of the window's power in the band
    };

    explicit ToneBand(double sampleRate);

    // Samples in full scale -1..1; every window completed is appended.
    void Push(std::span<const float> samples, std::vector<Window>& out);

    std::int64_t WindowLength() const { return window_; }
    std::int64_t Hop() const { return hop_; }

private:
    std::int64_t hop_;
    std::int64_t window_;
    double coefficient_;
    std::vector<float> history_; // the last window's samples, a ring
    std::int64_t position_ = 0;
    std::int64_t sinceWindow_ = 0;
};
