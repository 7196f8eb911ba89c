// The tool as a desktop runs it: on a private X server (Xvfb) and a private
// sound server, driven from outside as a user, a window manager and a
// session would. What it does to the output is read through the sound
// server and heard in the output's monitor recording; nothing here bounds
// the wall clock (the timing figures are the lifecycle benchmark's).

#include "support/sound_server.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace xsession;
using Volumes = std::vector<std::uint32_t>;

// The lengths of the stretches of 2000 Hz tone in a recording, in ms.
std::vector<double> ToneStretchesMs(const std::vector<float>& samples, unsigned rate)
{
    const std::size_t block = rate / 100; // 10 ms
    std::vector<double> stretches;
    double current = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        double energy = 0;
        for (std::size_t i = at; i < at + block; ++i)
            energy += static_cast<double>(samples[i]) * samples[i];
        // The null sink carries nothing but the tool's tones: any block with
        // a trace of sound is tone.
        if (std::sqrt(energy / static_cast<double>(block)) > 1e-3) {
            current += 10;
        } else if (current > 0) {
            stretches.push_back(current);
            current = 0;
        }
    }
    if (current > 0)
        stretches.push_back(current);
    return stretches;
}

// The desktop's session manager (tests/session_probe), which the tool
// joins when it starts.
class SessionManager {
public:
    SessionManager()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        const std::string probe = Env("ONDRIX_SESSION_PROBE");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toProbe_ = in[1];
        fromProbe_ = fdopen(out[0], "r");
        const std::string first = Line();
        const std::string prefix = "SESSION_MANAGER=";
        if (first.rfind(prefix, 0) != 0)
            throw std::runtime_error("session_probe did not start");
        address_ = first.substr(prefix.size());
    }
    ~SessionManager()
    {
        close(toProbe_);
        fclose(fromProbe_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    const std::string& Address() const { return address_; }
    // The next thing the session manager saw.
    std::string Line()
    {
        char line[512];
        if (!fgets(line, sizeof line, fromProbe_))
            return {};
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    void LogOut() { Tell("logout\n"); }
    // A session save, and a logout the user then calls off.
    void Save() { Tell("save\n"); }
    void CancelledLogOut() { Tell("cancel\n"); }

private:
    void Tell(const std::string& line) { [[maybe_unused]] const ssize_t n = write(toProbe_, line.data(), line.size()); }

    pid_t pid_ = -1;
    int toProbe_ = -1;
    FILE* fromProbe_ = nullptr;
    std::string address_;
};

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tool saves what the output has when it starts.
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {UserLevel, true}));
    }

    // The user's level came back, unmuted.
    static void ExpectUserLevel()
    {
        EXPECT_EQ(SettledSinkLevel(TestSink, {UserLevel, false}), (Level{UserLevel, false}));
    }
};

} // namespace

// Every way of ending the tool while it sends: the tone stops there and
// then, the user's level comes back, and the tool exits 0.
TEST_F(Lifecycle, EndingDuringASequenceStopsTheToneAndRestores)
{
    struct Path {
        const char* name;
        std::function<void(const XServer&, Tool&, const std::string& window, SessionManager&)> end;
    };
    const std::string probe = Env("ONDRIX_X_PROBE");
    const Path paths[] = {
        {"close box (and Alt+F4)",
         [&](const XServer& x, Tool&, const std::string& w, SessionManager&) { x.Run(probe + " close " + w); }},
        {"beenden",
         [](const XServer& x, Tool&, const std::string& w, SessionManager&) { ClickAt(x, w, 341 + 37, 160 + 12); }},
        {"SIGTERM", [](const XServer&, Tool& t, const std::string&, SessionManager&) { t.Signal(SIGTERM); }},
        {"SIGINT", [](const XServer&, Tool& t, const std::string&, SessionManager&) { t.Signal(SIGINT); }},
        {"SIGHUP", [](const XServer&, Tool& t, const std::string&, SessionManager&) { t.Signal(SIGHUP); }},
        {"the session ends (logout)",
         [](const XServer&, Tool&, const std::string&, SessionManager& session) { session.LogOut(); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        XServer x;
        SessionManager session;
        MonitorRecording recording;
        Tool tool(x, false, {"SESSION_MANAGER=" + session.Address()});
        const std::string window = tool.Window(x);
        ASSERT_FALSE(window.empty());
        ASSERT_EQ(session.Line(), "registered") << "the tool joined the session";
        ASSERT_TRUE(Until([] { return IsHeld(); }));
        StartSequence(x, tool, window);
        path.end(x, tool, window, session);
        EXPECT_EQ(tool.Ended(), 0);
        ExpectUserLevel();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // silence after it, heard
        const std::vector<double> heard = ToneStretchesMs(recording.Stop(), recording.Rate());
        ASSERT_EQ(heard.size(), 1u) << "one lead tone, and nothing after it";
        EXPECT_LT(heard[0], 9000) << "the 10 s lead tone was cut short";
    }
}

// Only the end of the session ends the tool: after a session save, and
// after a logout the user called off, it runs on and holds the level.
TEST_F(Lifecycle, ASessionSaveOrACancelledLogoutKeepsItHolding)
{
    XServer x;
    SessionManager session;
    Tool tool(x, false, {"SESSION_MANAGER=" + session.Address()});
    ASSERT_FALSE(tool.Window(x).empty());
    ASSERT_EQ(session.Line(), "registered");
    ASSERT_TRUE(Until([] { return IsHeld(); }));
    const std::pair<const char*, std::function<void()>> events[] = {
        {"session save", [&] { session.Save(); }},
        {"cancelled logout", [&] { session.CancelledLogOut(); }},
    };
    for (const auto& [name, event] : events) {
        SCOPED_TRACE(name);
        event();
        ASSERT_EQ(session.Line(), "saved");
        SetSinkLevel(TestSink, UserLevel);
        EXPECT_TRUE(Until([] { return IsHeld(); })) << "still holding the output";
        EXPECT_TRUE(tool.Running());
    }
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    ExpectUserLevel();
}

// The display goes away while the tool sends (the X server ends): Qt ends
// the program, and the user's level comes back first.
TEST_F(Lifecycle, LosingTheDisplayRestores)
{
    auto x = std::make_unique<XServer>();
    Tool tool(*x);
    const std::string window = tool.Window(*x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Until([] { return IsHeld(); }));
    StartSequence(*x, tool, window);
    x->Kill(SIGKILL);
    EXPECT_GE(tool.Ended(), 0) << "the tool did not end";
    ExpectUserLevel();
}

// The desktop checks that the window is alive while a pattern plays.
TEST_F(Lifecycle, AnswersTheDesktopsPingWhileSending)
{
    XServer x;
    Tool tool(x);
    const std::string window = tool.Window(x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Until([] { return IsHeld(); }));
    StartSequence(x, tool, window);
    const std::string answer = x.Run(Env("ONDRIX_X_PROBE") + " ping " + window + " 10");
    EXPECT_EQ(answer, "10 of 10 pings answered\n");
    EXPECT_TRUE(tool.Playing()) << "the pings were answered while the pattern played";
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    ExpectUserLevel();
}

// A second start brings the running window to the front and ends with 0,
// touching no level; the user's level comes back when the first closes.
TEST_F(Lifecycle, ASecondStartBringsTheFirstToTheFront)
{
    XServer x;
    Tool first(x);
    const std::string window = first.Window(x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Until([] { return IsHeld(); }));
    // Another window covers it.
    const std::string probe = Env("ONDRIX_X_PROBE");
    const std::string cover = x.Run(probe + " cover");
    ASSERT_EQ(x.Run(probe + " top"), cover);

    Tool second(x);
    EXPECT_EQ(second.Ended(), 0);
    EXPECT_TRUE(Until([&] { return x.Run(probe + " top") == window + "\n"; })) << "the running window is on top";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(IsHeld());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Ended(), 0);
    ExpectUserLevel();

    // Once it has ended, a start is a first start again.
    Tool third(x);
    ASSERT_FALSE(third.Window(x).empty());
    EXPECT_TRUE(Until([] { return IsHeld(); }));
    third.Signal(SIGTERM);
    EXPECT_EQ(third.Ended(), 0);
    ExpectUserLevel();
}

// Two started at the same moment: one runs, the other ends with 0.
TEST_F(Lifecycle, TwoStartedAtOnceGiveOneWindow)
{
    XServer x;
    Tool a(x);
    Tool b(x);
    int endedStatus = -1;
    ASSERT_TRUE(Until([&] {
        if (!a.Running()) {
            endedStatus = a.Ended();
            return true;
        }
        if (!b.Running()) {
            endedStatus = b.Ended();
            return true;
        }
        return false;
    }));
    EXPECT_EQ(endedStatus, 0);
    Tool& running = a.Running() ? a : b;
    ASSERT_TRUE(running.Running()) << "one of the two runs on";
    ASSERT_FALSE(running.Window(x).empty());
    EXPECT_TRUE(Until([] { return IsHeld(); }));
    running.Signal(SIGTERM);
    EXPECT_EQ(running.Ended(), 0);
    ExpectUserLevel();
}

// Started under nohup: SIGHUP stays ignored, the other signals still close.
TEST_F(Lifecycle, AnIgnoredHangupStaysIgnored)
{
    XServer x;
    Tool tool(x, true);
    ASSERT_FALSE(tool.Window(x).empty());
    ASSERT_TRUE(Until([] { return IsHeld(); }));

    // The kernel's own account of the process's signal dispositions.
    std::ifstream status("/proc/" + std::to_string(tool.Pid()) + "/status");
    unsigned long long ignored = 0, caught = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0)
            ignored = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigCgt:", 0) == 0)
            caught = std::stoull(line.substr(7), nullptr, 16);
    }
    const auto bit = [](int signalNumber) { return 1ULL << (signalNumber - 1); };
    EXPECT_TRUE(ignored & bit(SIGHUP)) << "SIGHUP ignored";
    EXPECT_FALSE(caught & bit(SIGHUP));
    EXPECT_TRUE(caught & bit(SIGTERM)) << "SIGTERM handled";
    EXPECT_TRUE(caught & bit(SIGINT)) << "SIGINT handled";

    tool.Signal(SIGHUP);
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    ExpectUserLevel();
}

// Told to stop while an error box is up (here: "senden" with no sound
// output at all): the box does not keep the tool running.
TEST_F(Lifecycle, TerminationWhileAnErrorBoxIsUp)
{
    XServer x;
    Tool tool(x, false, {"PULSE_SERVER=unix:/nonexistent", "ALSA_CONFIG_PATH=" + Env("ONDRIX_NO_SOUND_CONF")});
    const std::string window = tool.Window(x);
    ASSERT_FALSE(window.empty());
    ClickAt(x, window, 136 + 8, 120 + 8); // "Dämpfung programmieren"
    ClickAt(x, window, 1 + 37, 160 + 12); // "senden"
    ASSERT_TRUE(Until([&] { return tool.Windows(x) >= 2; })) << "the error box";
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
}

// A session bus that takes connections and answers nothing (stopped), with
// a screen reader's accessibility asked for: the window shows and holds
// all the same, stderr says the bus is not used, and SIGTERM ends it.
TEST_F(Lifecycle, AStoppedSessionBusHoldsNothingUp)
{
    SessionBus bus;
    bus.Pause();
    XServer x;
    // A file of this run's own: the test runs on both servers at once.
    char errorsPath[] = "/tmp/ondrix-bus-errors-XXXXXX";
    const int errorsFd = mkstemp(errorsPath);
    ASSERT_GE(errorsFd, 0);
    close(errorsFd);
    const std::string errors = errorsPath;
    Tool tool(ToolStart{x.Display(),
                        false,
                        {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
                        {}},
              errors);
    ASSERT_FALSE(tool.Window(x).empty()) << "the window shows";
    EXPECT_TRUE(Until([] { return IsHeld(); }));
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    ExpectUserLevel();
    std::ifstream file(errors);
    const std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("session bus"), std::string::npos) << said;
    std::remove(errorsPath);
}

// The X server stops answering (SIGSTOP) while the tool holds the output,
// idle and while it sends: a signal still ends the tool, with the user's
// level back, without waiting for the display.
TEST_F(Lifecycle, EndingWithTheXServerStopped)
{
    for (const bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "while it sends" : "idle");
        ASSERT_NO_FATAL_FAILURE(SetUp());
        XServer x;
        Tool tool(x);
        const std::string window = tool.Window(x);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(Until([] { return IsHeld(); }));
        if (sending)
            StartSequence(x, tool, window);
        x.Pause();
        tool.Signal(SIGTERM);
        EXPECT_EQ(tool.Ended(), 0);
        ExpectUserLevel();
        x.Resume();
    }
}

// The runtime folder missing, full, or (with XDG_RUNTIME_DIR unset, as
// under su or cron) the fallback folder made by another user first: two
// starts still give one window, nothing goes into the current folder, and
// the user's level comes back.
TEST_F(Lifecycle, OneWindowWhateverTheRuntimeFolder)
{
    char base[] = "/tmp/ondrix-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string folder = base;
    const std::string full = folder + "/full";
    mkdir(full.c_str(), 0700);
    const bool mounted = geteuid() == 0 && RunCommand("mount -t tmpfs -o size=4k,mode=0700 tmpfs " + full +
                                                      " && (head -c 1M /dev/zero > " + full + "/fill; true)" +
                                                      " && echo yes") == "yes\n";
    // Qt's fallback is TMPDIR's "runtime-USER"; another user made it first.
    const std::string temporary = folder + "/tmp";
    mkdir(temporary.c_str(), 0777);
    chmod(temporary.c_str(), 01777);
    const std::string user = std::getenv("USER") ? std::getenv("USER") : "root";
    const std::string fallback = temporary + "/runtime-" + user;
    mkdir(fallback.c_str(), 0700);
    const bool foreign = chown(fallback.c_str(), 65534, 65534) == 0; // nobody's
    const std::string cwd = folder + "/cwd";
    mkdir(cwd.c_str(), 0777);

    struct Case {
        const char* name;
        bool possible;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"missing", true, {"XDG_RUNTIME_DIR=" + folder + "/none"}},
        {"full", mounted, {"XDG_RUNTIME_DIR=" + full}},
        {"unset, another user's fallback", foreign, {"XDG_RUNTIME_DIR=", "TMPDIR=" + temporary}},
    };
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0); // the tools' current folder
    XServer x;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.possible) {
            ADD_FAILURE() << "could not make the folder (needs root)";
            continue;
        }
        // XDG_RUNTIME_DIR unset: the tools inherit this process's environment.
        const bool unset = c.environment[0] == "XDG_RUNTIME_DIR=";
        std::vector<std::string> environment = c.environment;
        if (unset)
            environment.erase(environment.begin());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        if (unset)
            unsetenv("XDG_RUNTIME_DIR");
        Tool first(x, false, environment);
        const std::string window = first.Window(x);
        Tool second(x, false, environment);
        const int secondEnded = second.Ended();
        if (unset)
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(Until([] { return IsHeld(); }));
        EXPECT_EQ(secondEnded, 0) << "the second start ends";
        EXPECT_TRUE(first.Running());
        EXPECT_EQ(first.Windows(x), 1) << "one window";
        first.Signal(SIGTERM);
        EXPECT_EQ(first.Ended(), 0);
        ExpectUserLevel();
        EXPECT_EQ(RunCommand("ls -A " + cwd), "") << "nothing in the current folder";
    }
    ASSERT_EQ(chdir(here), 0);
    if (mounted)
        RunCommand("umount " + full);
    RunCommand("rm -rf " + folder);
}
