#pragma once

// Helpers for tests that run inside tests/with-pulse.sh or
// tests/with-pipewire.sh. They look at and change the private server from
// outside, as another program (a volume applet, a user's pactl) would,
// through the server's client library, so nothing depends on the locale;
// and they record what reaches a sink's monitor.
//
// Interface:
//   TestSink                              "ondrix_test", the default sink
//   TestServerKind()                      "pulseaudio" or "pipewire"
//   ServerCtl("stop" | "start" | "add-sink NAME")
//                                         stop the server as in a restart,
//                                         bring it back, add a null sink
//   ReadSinkLevel(name) / SetSinkLevel(name, volumes) / SetSinkMute(name, on)
//                                         raw pa_volume_t per channel, in
//                                         the sink's channel order
//   ListSinkInputs()                      every playback stream: index, pid
//                                         (application.process.id), sink,
//                                         volume per channel, mute
//   SetSinkInputLevel(index, volumes) / SetSinkInputMute(index, on)
//   DefaultSinkName() / SetDefaultSink(name)
//   MonitorRecording(rate, sink)          float mono from "<sink>.monitor"
// Every call opens its own connection and throws ServerError when the
// server does not answer or refuses.
//
// Volumes are the server's own units: 65536 (PA_VOLUME_NORM) is 100 %.
//
// Both servers remember a stream's level by its application and put it on
// the next stream of that application, and bring back the test sink's level
// and mute after a restart. WirePlumber puts a remembered level on a stream
// shortly after the stream appears, not as it is created, and writes what
// it remembers one second after the last change: a restart sooner forgets
// it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

inline constexpr const char* TestSink = "ondrix_test";

struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a shell command and returns what it printed; throws when it fails.
std::string RunCommand(const std::string& command);

// Which server the wrapper script started: "pulseaudio" or "pipewire".
std::string TestServerKind();
// Runs $ONDRIX_TEST_SERVER_CTL with the given words, e.g. "stop", "start",
// "add-sink other"; throws when it fails. Returns once the change is done.
void ServerCtl(const std::string& words);

struct Level {
    std::vector<std::uint32_t> volume; // per channel, raw
    bool muted = false;
};

Level ReadSinkLevel(const std::string& sink = TestSink);
void SetSinkLevel(const std::string& sink, const std::vector<std::uint32_t>& volume);
void SetSinkMute(const std::string& sink, bool muted);

struct SinkInput {
    std::uint32_t index = 0;
    pid_t pid = -1;               // application.process.id, -1 when absent
    std::string applicationName;  // application.name
    std::string sink;             // the sink it plays to, by name
    std::vector<std::uint32_t> volume;
    bool muted = false;
};
std::vector<SinkInput> ListSinkInputs();
void SetSinkInputLevel(std::uint32_t index, const std::vector<std::uint32_t>& volume);
void SetSinkInputMute(std::uint32_t index, bool muted);

// The test sink's own rate; a monitor recorded at it adds no resampling.
unsigned SinkRate();

std::string DefaultSinkName();
void SetDefaultSink(const std::string& sink);
// Suspends or resumes a sink, as `pactl suspend-sink` does.
void SuspendSink(const std::string& sink, bool suspended);
// Removes a sink by unloading its module, as unplugging its device would.
void RemoveSink(const std::string& sink);
// The process of the test server that speaks the PulseAudio protocol
// (pulseaudio, or pipewire-pulse), for a test that stops it for a moment.
pid_t ServerPulsePid();

// The two-channel test sink, for the tests written against it.
struct SinkState {
    long left = -1;
    long right = -1;
    bool muted = false;
};
SinkState ReadSink();
void SetSinkVolume(long left, long right);
void SetSinkMute(bool muted);

// Records a sink's monitor as mono float samples while it lives.
class MonitorRecording {
public:
    explicit MonitorRecording(unsigned rate = 44100, const std::string& sink = TestSink);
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
