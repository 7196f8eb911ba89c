#pragma once

// Helpers for tests that run inside tests/with-pulse.sh or
// tests/with-pipewire.sh. They look at and change the private server from
// outside, as another program (a volume applet, a user's pactl) would,
// through the server's client library, so nothing depends on the locale;
// and they record what reaches a sink's monitor.
//
// Interface:
//   TestSink                              "ondrix_test", the default sink
//   Held, UserLevel                       the level the tool holds, and the
//                                         one tests give the user
//   IsHeld(sink) / HasUserLevel(sink)     the sink at one of them, unmuted
//   TestServerKind()                      "pulseaudio" or "pipewire"
//   ServerCtl("stop" | "start" | "freeze" | "thaw" | "add-sink NAME")
//                                         stop the server as in a restart,
//                                         bring it back, stop it answering
//                                         (SIGSTOP) and let it answer again,
//                                         add a null sink
//   ReadSinkLevel(name) / SetSinkLevel(name, volumes) / SetSinkMute(name, on)
//                                         raw pa_volume_t per channel, in
//                                         the sink's channel order
//   SetSinkLevelSettled(name, level)      both, once other clients see them
//   ListSinkInputs()                      every playback stream: index, pid
//                                         (application.process.id), sink,
//                                         volume per channel, mute
//   SetSinkInputLevel(index, volumes) / SetSinkInputMute(index, on)
//   ListSourceOutputs()                   every recording stream: index, pid,
//                                         application name, volume, mute
//   SetSourceOutputLevel(index, volumes) / KillSourceOutput(index)
//   DefaultSinkName() / SetDefaultSink(name)
//   MonitorRecording(rate, sink)          float mono from "<sink>.monitor"
//   SilentServer()                        a socket that takes connections
//                                         and never answers
// Every call opens its own connection and throws ServerError when the
// server does not answer or refuses.
//
// A server settles after every action: a set level, a new stream, a moved
// default, a restart show to other clients a moment later (WirePlumber
// links a stream and puts its remembered level on it after the stream
// appears). A read that follows an action waits for the state it expects:
//   Until(done)                           polls until done() holds
//   SettledSinkLevel(sink, want)          the sink's level once it is want
//
// Volumes are the server's own units: 65536 (PA_VOLUME_NORM) is 100 %.
//
// Both servers remember a stream's level by its application and put it on
// the next stream of that application, and bring back the test sink's level
// and mute after a restart. WirePlumber puts a remembered level on a stream
// shortly after the stream appears, not as it is created, and writes what
// it remembers one second after the last change: a restart sooner forgets
// it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

inline constexpr const char* TestSink = "ondrix_test";

struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How long a test waits for a server, a tool or a window to reach the state
// it expects. Each settles within a second on an idle machine; a shared
// 2-core machine under two builds has been seen to take several. A test
// fails only when the state never comes, so the bound is generous.
inline constexpr std::chrono::milliseconds Patience{20000};

// Polls done() until it holds or `patience` has passed; the answer of a
// last call after the deadline counts.
// `every`: how often it looks; a benchmark that times the wait looks often.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds patience = Patience,
           std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Whether process `pid` shows as stopped by a signal (or, `stopped`
// false, as no longer stopped) within Patience: a SIGSTOP or SIGCONT is
// taken a moment after kill returns, and on a busy machine that moment
// can be long.
bool SeenStopped(pid_t pid, bool stopped = true);

// Runs a shell command and returns what it printed; throws when it fails.
std::string RunCommand(const std::string& command);

// Another program's sound at an exact level: mono float samples at
// OtherSoundRate, played by pacat at full volume (a stream level set at open
// is replaced on PipeWire by the level WirePlumber remembers for the
// application). Returns once it has played; false when it could not be.
inline constexpr double OtherSoundRate = 48000;
bool PlayOtherSound(const std::vector<float>& samples);
// `silenceMs` of silence, then `ms` of a sine of `hz` at `dbfs` peak.
bool PlayOtherTone(double silenceMs, double ms, double hz, double dbfs);

// Which server the wrapper script started: "pulseaudio" or "pipewire".
std::string TestServerKind();
// Runs $ONDRIX_TEST_SERVER_CTL with the given words, e.g. "stop", "start",
// "add-sink other"; throws when it fails. Returns once the change is done.
void ServerCtl(const std::string& words);

struct Level {
    std::vector<std::uint32_t> volume; // per channel, raw
    bool muted = false;
    bool operator==(const Level&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Level& level);

Level ReadSinkLevel(const std::string& sink = TestSink);

// The level the tool holds on every channel, and the one the tests set as
// the user's own before the tool starts.
constexpr std::uint32_t Held = 65000;
inline const std::vector<std::uint32_t> UserLevel{30000, 20000};
// The sink at the held level (or `level`) on every channel, or at
// UserLevel; unmuted.
bool IsHeld(const std::string& sink = TestSink, std::uint32_t level = Held);
bool HasUserLevel(const std::string& sink = TestSink);
// The sink's level once it shows `want`, or as it stands when Patience has
// passed: for a read that follows an action, compared with `want`.
Level SettledSinkLevel(const std::string& sink, const Level& want);
void SetSinkLevel(const std::string& sink, const std::vector<std::uint32_t>& volume);
void SetSinkMute(const std::string& sink, bool muted);
// Sets the sink's level and mute, and waits until other clients see them:
// the set-up before the tool starts, which saves what it finds. False when
// they did not show within Patience.
bool SetSinkLevelSettled(const std::string& sink, const Level& level);

struct SinkInput {
    std::uint32_t index = 0;
    pid_t pid = -1;               // application.process.id, -1 when absent
    std::string applicationName;  // application.name
    std::string mediaRole;        // media.role, empty when it has none
    std::string sink;             // the sink it plays to, by name
    std::vector<std::uint32_t> volume;
    bool muted = false;
};
std::vector<SinkInput> ListSinkInputs();
// The playback stream of process `pid`, once the server shows it.
std::optional<SinkInput> StreamOf(pid_t pid);
void SetSinkInputLevel(std::uint32_t index, const std::vector<std::uint32_t>& volume);
void SetSinkInputMute(std::uint32_t index, bool muted);
// Asks the server to move the stream to the sink, as a volume applet does;
// throws ServerError when the server refuses.
void MoveSinkInput(std::uint32_t index, const std::string& sink);

struct SourceOutput {
    std::uint32_t index = 0;
    pid_t pid = -1;               // application.process.id, -1 when absent
    std::string applicationName;  // application.name
    std::string mediaRole;        // media.role, empty when it has none
    std::vector<std::uint32_t> volume;
    bool muted = false;
};
std::vector<SourceOutput> ListSourceOutputs();
void SetSourceOutputLevel(std::uint32_t index, const std::vector<std::uint32_t>& volume);
// Ends a recording stream from the server's side, as a volume applet can.
void KillSourceOutput(std::uint32_t index);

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

// A socket where a sound server would be, in XDG_RUNTIME_DIR, that takes
// every connection and never says a word, while it lives.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // For PULSE_SERVER.
    std::string Address() const { return "unix:" + path_; }

private:
    std::string path_;
    pid_t pid_ = -1;
};
