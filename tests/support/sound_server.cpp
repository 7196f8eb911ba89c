/*
 * Drives and observes a running sound server for tests, through short libpulse conversations and
 * through child processes. A query builds a Connection, starts a libpulse request whose callback
 * fills a local variable, and lets Connection::Wait run the main loop until that request has
 * ended. A change goes through Connection::Request, which adds a check of the server's success
 * flag. Nothing is cached between calls, so a later read asks the server anew, and polling with
 * Until is how a test bridges the gap between a change and its effect. MonitorRecording and
 * SilentServer each own a child process and a path on disk: their constructors return only once
 * the child has shown it is working, and their destructors end it and remove the path.
 */
#include "support/sound_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <cmath>

#include <pulse/pulseaudio.h>

bool Until(const std::function<bool()>& done, std::chrono::milliseconds patience, std::chrono::milliseconds every)
{
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // An exception from done() is not caught here and ends the wait at once.
        if (done())
            return true;
        std::this_thread::sleep_for(every);
    }
    // The state may have come during the last sleep, and with a patience of zero this is the only
    // look taken.
    return done();
}

bool SeenStopped(pid_t pid, bool stopped)
{
    // The file is opened afresh on each poll, because an open stream would go on showing what it
    // had already read.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    return Until([&] {
        std::ifstream stat(path);
        std::string line;
        if (!std::getline(stat, line))
            return false;
        // The state follows the command's name, which is in parentheses
        // and may hold spaces.
        const std::size_t close = line.rfind(')');
        // Searching from the end matters because the name may itself hold a parenthesis. In "42 (a
        // b) T 1" the last one is at 7, so the state is at 9; a line too short to hold that index
        // counts as not seen yet.
        if (close == std::string::npos || close + 2 >= line.size())
            return false;
        const char state = line[close + 2];
        // Only 'T' counts as stopped. A process whose file cannot be read gives false for both
        // values of `stopped`, so a vanished process is not reported as resumed.
        return (state == 'T') == stopped;
    });
}

std::string RunCommand(const std::string& command)
{
    // The command goes through the shell, so the caller must quote what needs quoting. Only
    // standard output is captured; standard error goes where the test's own goes.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // pclose waits for the command and returns its wait status, so a nonzero exit and a death by
    // signal both end up here, with the output so far in the message.
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

std::string TestServerKind()
{
    // The value is returned as it stands; callers compare it with the names they know.
    const char* kind = std::getenv("ONDRIX_TEST_SERVER");
    if (!kind)
        throw ServerError("ONDRIX_TEST_SERVER is not set: run the test under tests/with-pulse.sh or with-pipewire.sh");
    return kind;
}

void ServerCtl(const std::string& words)
{
    const char* ctl = std::getenv("ONDRIX_TEST_SERVER_CTL");
    if (!ctl)
        throw ServerError("ONDRIX_TEST_SERVER_CTL is not set: run the test under tests/with-pulse.sh or with-pipewire.sh");
    // The program's path comes first, as argv[0]. "add-sink other" gives the path, "add-sink" and
    // "other"; the split is at white space only, so quotes do not hold a word together.
    std::vector<std::string> args{ctl};
    std::istringstream split(words);
    for (std::string word; split >> word;)
        args.push_back(word);
    // These pointers lead into the strings of `args`, which must not be changed or grow from here
    // until execv has run.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw ServerError("cannot start " + std::string(ctl));
    if (pid == 0) {
        execv(ctl, argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers
        // copied from the test process, which would otherwise run or be written twice; the parent
        // sees 127 as a failure.
        _exit(127);
    }
    int status = 0;
    // A signal handled by the test can interrupt the wait, which then has to be taken up again or
    // the child's status would be lost.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ServerError("server control \"" + words + "\" failed");
}

namespace {

// One synchronous connection to the server: each request runs the main
// loop until its answer has come.
class Connection {
public:
    Connection()
    {
        // The member initialiser has already made the loop when this body starts. A throw from
        // here on skips Connection's destructor but still destroys its members, so the context and
        // the loop are released.
        if (!loop_)
            throw ServerError("cannot make a main loop");
        owner_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "ondrix test support"));
        context_ = owner_.get();
        if (!context_)
            throw ServerError("cannot make a server context");
        // Without autospawn a stopped server stays stopped: connecting fails instead of starting
        // another daemon beside the one under test.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            Fail("cannot connect to the sound server");
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                break;
            // The states on the way to ready count as good; a failed or ended context would never
            // become ready, and waiting on would hang.
            if (!PA_CONTEXT_IS_GOOD(state))
                Fail("cannot connect to the sound server");
            Iterate();
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* Context() const { return context_; }

    // Runs the loop until the operation is done; `what` names it in errors.
    void Wait(pa_operation* operation, const std::string& what)
    {
        // libpulse gives a null operation when it cannot even start the request, with the reason
        // left in the context for Fail to read.
        if (!operation)
            Fail(what);
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                // Cancelling keeps the callback from being called later with a pointer to the
                // caller's local variable, which the exception is about to destroy.
                pa_operation_cancel(operation);
                pa_operation_unref(operation);
                Fail(what);
            }
            Iterate();
        }
        // Wait takes over the caller's reference to the operation and drops it on this path as on
        // the failing one. The operation having ended does not mean that the server agreed;
        // callers check that through what their callback stored.
        pa_operation_unref(operation);
    }

    // Runs a request whose answer is only success or failure.
    template <typename Start>
    void Request(const std::string& what, Start start)
    {
        // Starts as failure, so an operation that ends without its callback having run is reported
        // as refused.
        int success = 0;
        Wait(start(context_, &Connection::Done, &success), what);
        if (!success)
            Fail(what);
    }

    [[noreturn]] void Fail(const std::string& what) const
    {
        // The error text is the context's latest, so this must be called before another request is
        // made on the same connection.
        throw ServerError(what + ": " + pa_strerror(pa_context_errno(context_)));
    }

private:
    static void Done(pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }

    void Iterate()
    {
        // The 1 makes the call block until there is something to do, so the waiting loops do not
        // spin.
        if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0)
            throw ServerError("the main loop failed");
    }

    struct ContextOwner {
        void operator()(pa_context* c) const
        {
            // Disconnecting comes first because dropping the reference may free the context.
            pa_context_disconnect(c);
            pa_context_unref(c);
        }
    };
    // The context goes before its loop.
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop_{pa_mainloop_new(), &pa_mainloop_free};
    std::unique_ptr<pa_context, ContextOwner> owner_;
    pa_context* context_ = nullptr;
};

std::vector<std::uint32_t> Channels(const pa_cvolume& volume)
{
    // pa_cvolume holds a fixed array of which only the first `channels` entries mean anything.
    return std::vector<std::uint32_t>(volume.values, volume.values + volume.channels);
}

// A playback or a recording stream as the server lists it.
template <class Stream, class Info>
Stream StreamFrom(const Info& info)
{
    // Works for sink inputs and source outputs alike because both info structs name these fields
    // the same. A missing property leaves the field's default, such as -1 for the pid. The strings
    // belong to the property list, so they are copied.
    Stream stream;
    stream.index = info.index;
    if (const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID))
        stream.pid = static_cast<pid_t>(std::strtol(pid, nullptr, 10));
    if (const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME))
        stream.applicationName = name;
    if (const char* role = pa_proplist_gets(info.proplist, PA_PROP_MEDIA_ROLE))
        stream.mediaRole = role;
    stream.volume = Channels(info.volume);
    stream.muted = info.mute != 0;
    return stream;
}

pa_cvolume ToCvolume(const std::vector<std::uint32_t>& volume)
{
    // The upper bound keeps the loop below inside the fixed array. The volume setters convert
    // before they connect, so a wrong count throws without touching the server.
    if (volume.empty() || volume.size() > PA_CHANNELS_MAX)
        throw ServerError("a volume needs 1 to " + std::to_string(PA_CHANNELS_MAX) + " channels");
    pa_cvolume result{};
    result.channels = static_cast<std::uint8_t>(volume.size());
    for (std::size_t c = 0; c < volume.size(); ++c)
        result.values[c] = volume[c];
    return result;
}

struct SinkList {
    std::vector<std::pair<std::uint32_t, std::string>> names; // index, name
};

// Ends a recorder that has not delivered and removes its file.
[[noreturn]] void AbandonRecording(pid_t pid, const std::string& path, const std::string& why)
{
    // Callers pass -1 when no child is left to end. The test is needed because kill with -1
    // signals every process the user may signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Waiting before the file is removed means the recorder has finished with it, and leaves
        // no zombie.
        waitpid(pid, nullptr, 0);
    }
    std::remove(path.c_str());
    throw std::runtime_error(why);
}

} // namespace

Level ReadSinkLevel(const std::string& sink)
{
    Connection connection;
    struct Answer {
        Level level;
        bool found = false;
    } answer;
    // The lambda captures nothing, so that it converts to the C callback type; its state comes in
    // through `userdata`. libpulse calls it with the sink and then once more with `eol` set and no
    // info, or with a negative `eol` on an error.
    auto info = [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        auto* a = static_cast<Answer*>(userdata);
        if (eol || !i)
            return;
        a->found = true;
        a->level.volume = Channels(i->volume);
        a->level.muted = i->mute != 0;
    };
    connection.Wait(pa_context_get_sink_info_by_name(connection.Context(), sink.c_str(), info, &answer),
                    "cannot read sink " + sink);
    // An unknown sink still ends the operation normally for Wait, so the flag is what tells a
    // missing sink from one that was read.
    if (!answer.found)
        connection.Fail("cannot read sink " + sink);
    return answer.level;
}

// Lets a failed comparison print a readable level: UserLevel unmuted comes out as {30000, 20000;
// unmuted}.
std::ostream& operator<<(std::ostream& out, const Level& level)
{
    out << "{";
    for (std::size_t i = 0; i < level.volume.size(); ++i)
        out << (i ? ", " : "") << level.volume[i];
    return out << (level.muted ? "; muted}" : "; unmuted}");
}

bool SetSinkLevelSettled(const std::string& sink, const Level& level)
{
    SetSinkLevel(sink, level.volume);
    SetSinkMute(sink, level.muted);
    // `level` must hold one value per channel of the sink, since whole vectors are compared:
    // {30000} never equals {30000, 30000}, and the call would wait out its patience and return
    // false.
    return SettledSinkLevel(sink, level) == level;
}

bool IsHeld(const std::string& sink, std::uint32_t held)
{
    const Level level = ReadSinkLevel(sink);
    // all_of holds for an empty range, so a level with no channels has to be ruled out separately.
    return !level.muted && !level.volume.empty() &&
           std::all_of(level.volume.begin(), level.volume.end(), [held](std::uint32_t v) { return v == held; });
}

bool HasUserLevel(const std::string& sink)
{
    const Level level = ReadSinkLevel(sink);
    // The order and the number of channels count too: {20000, 30000} is not the user's level.
    return !level.muted && level.volume == UserLevel;
}

Level SettledSinkLevel(const std::string& sink, const Level& want)
{
    Level level;
    // Until's answer is dropped on purpose, since the caller compares the returned level itself. A
    // read that throws ends the wait, so the server must be answering before this is called.
    Until([&] {
        level = ReadSinkLevel(sink);
        return level == want;
    });
    return level;
}

void SetSinkLevel(const std::string& sink, const std::vector<std::uint32_t>& volume)
{
    const pa_cvolume cv = ToCvolume(volume);
    Connection connection;
    // The lambda may hold references to locals because Request does not return before the
    // operation has ended.
    connection.Request("cannot set the volume of sink " + sink, [&](pa_context* c, pa_context_success_cb_t done, void* u) {
        return pa_context_set_sink_volume_by_name(c, sink.c_str(), &cv, done, u);
    });
}

void SetSinkMute(const std::string& sink, bool muted)
{
    Connection connection;
    connection.Request("cannot set the mute of sink " + sink, [&](pa_context* c, pa_context_success_cb_t done, void* u) {
        return pa_context_set_sink_mute_by_name(c, sink.c_str(), muted ? 1 : 0, done, u);
    });
}

std::vector<SinkInput> ListSinkInputs()
{
    Connection connection;
    // A stream names its sink only by index, so the sinks are listed first, on the same
    // connection, to turn indexes into names.
    SinkList sinks;
    auto sinkInfo = [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        if (!eol && i)
            static_cast<SinkList*>(userdata)->names.emplace_back(i->index, i->name ? i->name : "");
    };
    connection.Wait(pa_context_get_sink_info_list(connection.Context(), sinkInfo, &sinks), "cannot list the sinks");

    struct Answer {
        std::vector<SinkInput> inputs;
        std::vector<std::uint32_t> sinkIndex;
    } answer;
    auto inputInfo = [](pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
        if (eol || !i)
            return;
        auto* a = static_cast<Answer*>(userdata);
        a->inputs.push_back(StreamFrom<SinkInput>(*i));
        // Pushed together with the stream, so that entry n of both vectors speaks of the same
        // stream.
        a->sinkIndex.push_back(i->sink);
    };
    connection.Wait(pa_context_get_sink_input_info_list(connection.Context(), inputInfo, &answer),
                    "cannot list the sink inputs");
    // With sinks (1, "a") and (3, "b"), a stream on index 3 gets "b". A stream whose sink is not
    // in the list, such as one added between the two requests, keeps an empty name.
    for (std::size_t n = 0; n < answer.inputs.size(); ++n)
        for (const auto& [index, name] : sinks.names)
            if (index == answer.sinkIndex[n])
                answer.inputs[n].sink = name;
    return answer.inputs;
}

void SetSinkInputLevel(std::uint32_t index, const std::vector<std::uint32_t>& volume)
{
    const pa_cvolume cv = ToCvolume(volume);
    Connection connection;
    connection.Request("cannot set the volume of sink input " + std::to_string(index),
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_set_sink_input_volume(c, index, &cv, done, u);
                       });
}

void SetSinkInputMute(std::uint32_t index, bool muted)
{
    Connection connection;
    connection.Request("cannot set the mute of sink input " + std::to_string(index),
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_set_sink_input_mute(c, index, muted ? 1 : 0, done, u);
                       });
}

void MoveSinkInput(std::uint32_t index, const std::string& sink)
{
    Connection connection;
    connection.Request("cannot move sink input " + std::to_string(index) + " to " + sink,
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_move_sink_input_by_name(c, index, sink.c_str(), done, u);
                       });
}

std::vector<SourceOutput> ListSourceOutputs()
{
    Connection connection;
    std::vector<SourceOutput> outputs;
    auto info = [](pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
        if (eol || !i)
            return;
        static_cast<std::vector<SourceOutput>*>(userdata)->push_back(StreamFrom<SourceOutput>(*i));
    };
    connection.Wait(pa_context_get_source_output_info_list(connection.Context(), info, &outputs),
                    "cannot list the source outputs");
    return outputs;
}

void SetSourceOutputLevel(std::uint32_t index, const std::vector<std::uint32_t>& volume)
{
    const pa_cvolume cv = ToCvolume(volume);
    Connection connection;
    connection.Request("cannot set the volume of source output " + std::to_string(index),
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_set_source_output_volume(c, index, &cv, done, u);
                       });
}

void KillSourceOutput(std::uint32_t index)
{
    Connection connection;
    connection.Request("cannot end source output " + std::to_string(index),
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_kill_source_output(c, index, done, u);
                       });
}

std::string DefaultSinkName()
{
    Connection connection;
    std::string name;
    // Server information comes in a single call, with no end-of-list marker. The name stays empty
    // when the server reports no default sink.
    auto info = [](pa_context*, const pa_server_info* i, void* userdata) {
        if (i && i->default_sink_name)
            *static_cast<std::string*>(userdata) = i->default_sink_name;
    };
    connection.Wait(pa_context_get_server_info(connection.Context(), info, &name), "cannot read the server's state");
    return name;
}

void SetDefaultSink(const std::string& sink)
{
    Connection connection;
    connection.Request("cannot make " + sink + " the default sink",
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_set_default_sink(c, sink.c_str(), done, u);
                       });
}

namespace {

bool SourceExists(const std::string& source)
{
    Connection connection;
    bool found = false;
    auto info = [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
        if (!eol && i)
            *static_cast<bool*>(userdata) = true;
    };
    // A missing source ends the request with an error, which is an answer
    // here, not a failure.
    pa_operation* operation = pa_context_get_source_info_by_name(connection.Context(), source.c_str(), info, &found);
    // Throws only when the request cannot start or the connection breaks while it runs; a refusal
    // leaves `found` false.
    connection.Wait(operation, "cannot look for source " + source);
    return found;
}

} // namespace

MonitorRecording::MonitorRecording(unsigned rate, const std::string& sink) : rate_(rate)
{
    // parec on PipeWire records some other source when the one named is
    // missing, so look first.
    if (!SourceExists(sink + ".monitor"))
        throw std::runtime_error("no source " + sink + ".monitor to record");
    char name[] = "/tmp/ondrix-monitor-XXXXXX";
    // mkstemp writes the chosen name over the six X's, so `name` must be a writable array and is
    // read only afterwards.
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("cannot make a recording file");
    path_ = name;
    // Built before the fork, so that the child has only to redirect its output and start parec.
    const std::string device = "--device=" + sink + ".monitor";
    const std::string rateArg = "--rate=" + std::to_string(rate);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fd, STDOUT_FILENO);
        // Float keeps a quiet tone exact, and PipeWire's downmix of a stereo
        // monitor reads hot. A shorter latency would force PipeWire's whole
        // graph to small blocks and change what is measured.
        execlp("parec", "parec", device.c_str(), "--format=float32le", "--channels=1", rateArg.c_str(), "--raw",
               "--latency-msec=100", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child has its own copy as standard output; the parent reads the file by its path.
    close(fd);
    // A constructor that throws gets no destructor call, so AbandonRecording does the clean-up for
    // each failure from here on.
    if (pid_ < 0)
        AbandonRecording(-1, path_, "cannot start parec");
    // Wait until the recorder delivers, so nothing played after this is lost.
    for (int i = 0; i < 500; ++i) {
        // Opened at its end, so tellg is the file's size so far; a failed open gives -1 and counts
        // as nothing yet.
        std::ifstream probe(path_, std::ios::binary | std::ios::ate);
        if (probe.tellg() > 0)
            return;
        int status = 0;
        // WNOHANG returns 0 while parec runs. When it returns the pid the child is already reaped,
        // hence the -1 passed on: that number may by now belong to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            AbandonRecording(-1, path_, "parec ended before recording " + sink + ".monitor");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 500 looks 10 ms apart make this at least five seconds without a byte.
    AbandonRecording(pid_, path_, "parec recorded nothing from " + sink + ".monitor");
}

MonitorRecording::~MonitorRecording()
{
    // False once Stop has reaped the recorder. The file is still there then and is removed below.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty())
        std::remove(path_.c_str());
}

std::vector<float> MonitorRecording::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        // The file is read only after parec has exited, so that what it writes on its way out is
        // included.
        waitpid(pid_, nullptr, 0);
        // Marks the child as reaped: a second Stop reads the same file again, and the destructor
        // sends no signal to a reused pid.
        pid_ = -1;
    }
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    // The division drops a sample cut short at the end: 4002 bytes give 1000 floats, and just 4000
    // bytes are read.
    std::vector<float> samples(size / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

unsigned SinkRate()
{
    Connection connection;
    unsigned rate = 0;
    auto info = [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        if (!eol && i)
            *static_cast<unsigned*>(userdata) = i->sample_spec.rate;
    };
    connection.Wait(pa_context_get_sink_info_by_name(connection.Context(), TestSink, info, &rate),
                    std::string("cannot read sink ") + TestSink);
    // Zero stands for no answer, as when the sink does not exist.
    if (rate == 0)
        connection.Fail(std::string("no rate for sink ") + TestSink);
    return rate;
}

// Starts a small Python process that listens on the socket and prints "ready" only after listen,
// so a client can connect as soon as this returns. It keeps each accepted socket in a list,
// because Python would close one that nothing refers to, and the client would then see a hang-up
// instead of silence.
SilentServer::SilentServer()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The pid keeps test processes apart. Two of these objects alive in one process would want the
    // same path, and the second bind would fail.
    path_ = std::string(runtime ? runtime : "/tmp") + "/silent-server-" + std::to_string(getpid());
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        // The system's own Python: a user's shim may print before it.
        execl("/usr/bin/python3", "python3", "-c",
               "import socket, sys\n"
               "s = socket.socket(socket.AF_UNIX)\n"
               "s.bind(sys.argv[1])\n"
               "s.listen(64)\n"
               "print('ready', flush=True)\n"
               "held = []\n"
               "while True:\n"
               "    held.append(s.accept()[0])\n",
               path_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its write end: otherwise a child that died would never show as end
    // of file, and the read below would block for good.
    close(ready[1]);
    // Collects up to the newline, end of file or 16 characters, so unexpected output cannot keep
    // the loop going.
    std::string said;
    char c = 0;
    while (said.size() < 16 && read(ready[0], &c, 1) == 1 && c != '\n')
        said += c;
    close(ready[0]);
    if (said != "ready") {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the silent server did not start");
    }
}

SilentServer::~SilentServer()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // A Unix socket's file outlives the process that bound it, so it has to be removed by hand.
    unlink(path_.c_str());
}

pid_t ServerPulsePid()
{
    const char* ctl = std::getenv("ONDRIX_TEST_SERVER_CTL");
    if (!ctl)
        throw ServerError("ONDRIX_TEST_SERVER_CTL is not set: run the test under tests/with-pulse.sh or with-pipewire.sh");
    std::string dir = ctl;
    // The pid file lies beside the control script: /x/ctl leads to /x/pulse.pid, or to
    // /x/pipewire-pulse.pid for "pipewire".
    dir = dir.substr(0, dir.rfind('/'));
    const std::string file = dir + (TestServerKind() == "pipewire" ? "/pipewire-pulse.pid" : "/pulse.pid");
    std::ifstream in(file);
    pid_t pid = -1;
    // Zero and negative numbers are refused because kill would take them as process groups, not as
    // one process.
    if (!(in >> pid) || pid <= 0)
        throw ServerError("cannot read " + file);
    return pid;
}

void SuspendSink(const std::string& sink, bool suspended)
{
    Connection connection;
    connection.Request("cannot suspend sink " + sink, [&](pa_context* c, pa_context_success_cb_t done, void* u) {
        return pa_context_suspend_sink_by_name(c, sink.c_str(), suspended ? 1 : 0, done, u);
    });
}

void RemoveSink(const std::string& sink)
{
    Connection connection;
    // Stays invalid both when the sink is not found and when no module owns it, so one check below
    // covers both.
    std::uint32_t module = PA_INVALID_INDEX;
    auto info = [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        if (!eol && i)
            *static_cast<std::uint32_t*>(userdata) = i->owner_module;
    };
    connection.Wait(pa_context_get_sink_info_by_name(connection.Context(), sink.c_str(), info, &module),
                    "cannot read sink " + sink);
    if (module == PA_INVALID_INDEX)
        connection.Fail("sink " + sink + " has no module");
    connection.Request("cannot unload the module of sink " + sink,
                       [&](pa_context* c, pa_context_success_cb_t done, void* u) {
                           return pa_context_unload_module(c, module, done, u);
                       });
}

bool PlayOtherSound(const std::vector<float>& samples)
{
    char path[] = "/tmp/ondrix-other-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    const auto bytes = static_cast<ssize_t>(samples.size() * sizeof(float));
    // A short write counts as failure, so a cut-off sound is never played.
    const bool written = write(fd, samples.data(), static_cast<std::size_t>(bytes)) == bytes;
    close(fd);
    // RunCommand returns when pacat has ended. False from this function means trouble with the
    // file; a failing pacat shows as RunCommand's exception. The rate written here has to agree
    // with OtherSoundRate.
    if (written)
        RunCommand("pacat --raw --format=float32le --rate=48000 --channels=1 --client-name=other --stream-name=other " +
                   std::string(path));
    unlink(path);
    return written;
}

bool PlayOtherTone(double silenceMs, double ms, double hz, double dbfs)
{
    // 500 ms at 48000 samples a second make 24000 zeros.
    std::vector<float> samples(static_cast<std::size_t>(silenceMs * OtherSoundRate / 1000), 0.0f);
    // Decibels to a linear peak: 0 gives 1.0, full scale, and -20 gives 0.1.
    const double amplitude = std::pow(10, dbfs / 20);
    // The index restarts at 0 after the silence, so the sine begins at zero and joins it without a
    // step. At 1000 Hz one cycle takes 48 samples.
    for (std::size_t i = 0; i < static_cast<std::size_t>(ms * OtherSoundRate / 1000); ++i)
        samples.push_back(
            static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / OtherSoundRate)));
    return PlayOtherSound(samples);
}

std::optional<SinkInput> StreamOf(pid_t pid)
{
    // Takes one look and does not wait, so a test that has just started a player polls this with
    // Until. With several streams of one process the first listed wins, and a pid of -1 would
    // match a stream that names no process.
    for (const SinkInput& input : ListSinkInputs())
        if (input.pid == pid)
            return input;
    return std::nullopt;
}
