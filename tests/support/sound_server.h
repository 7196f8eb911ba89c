#pragma once

// Helpers for tests that run inside tests/with-pulse.sh: look at and change
// the private server's null sink from outside, as another program would,
// and record what reaches its monitor.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

inline constexpr const char* TestSink = "ondrix_test";

// Runs a shell command and returns what it printed; throws when it fails.
std::string RunCommand(const std::string& command);

struct SinkState {
    long left = -1;
    long right = -1;
    bool muted = false;
};
SinkState ReadSink();
void SetSinkVolume(long left, long right);
void SetSinkMute(bool muted);

// Records the sink's monitor as mono float samples while it lives.
class MonitorRecording {
public:
    explicit MonitorRecording(unsigned rate = 44100);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    unsigned Rate() const { return rate_; }
    // Stops the recorder and returns what it recorded.
    std::vector<float> Stop();

private:
    unsigned rate_;
    std::string path_;
    pid_t pid_ = -1;
};
