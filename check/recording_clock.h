#pragma once

#include <cstddef>

// How much of a recording never arrived: the time since its first samples
// against the samples that have come. They come in blocks and the reader
// wakes when it can, so the lag swings by a block or two; its floor stays
// put while nothing is lost, and rises by what the server dropped without a
// sign (on PipeWire, pipewire-pulse's recording misses the graph cycles in
// which its process runs late, and its clients get the next cycle's samples
// as if they followed on). Plain C++: the times are given.
class RecordingClock {
public:
    explicit RecordingClock(double rate) : rate_(rate) {}

    // `frames` more arrived at `seconds`, on any steady clock.
    void Arrived(double seconds, std::size_t frames);
    // Milliseconds of the recording that did not arrive, as it stands at the
    // last arrival: its lag over the lowest lag before it.
    double LostMs() const;

private:
    const double rate_;
    bool started_ = false;
    double first_ = 0;
    double frames_ = 0;
    double floor_ = 0; // the lowest lag before the last arrival, seconds
    double lag_ = 0;   // the last arrival's
};
