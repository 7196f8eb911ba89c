// The tool as a desktop runs it: on a private X server (Xvfb) and a private
// sound server, driven from outside as a user, a window manager and a
// session would. What it does to the output is read through the sound
// server and heard in the output's monitor recording; nothing here bounds
// the wall clock (the timing figures are the lifecycle benchmark's).

#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Volumes = std::vector<std::uint32_t>;

constexpr std::uint32_t Held = 65000;
const Volumes UserLevel{30000, 20000};
// A generous bound for a state to come; a test fails only when it never does.
constexpr auto Patience = std::chrono::seconds(15);

bool Until(const std::function<bool()>& done, std::chrono::milliseconds patience = Patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

bool IsHeld()
{
    const Level level = ReadSinkLevel();
    return level.volume == Volumes{Held, Held} && !level.muted;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// A private X server with no window manager: windows open where they ask.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }
    ~XServer() { Kill(SIGTERM); }

    const std::string& Display() const { return display_; }

    void Kill(int signalNumber)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, signalNumber);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Runs an X client command on this display; returns what it printed.
    std::string Run(const std::string& command) const
    {
        return RunCommand("LC_ALL=C DISPLAY=" + display_ + " " + command);
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class Tool {
public:
    // `ignoreHangup`: started as nohup starts a program, SIGHUP ignored.
    explicit Tool(const XServer& x, bool ignoreHangup = false)
    {
        const std::string binary = Env("ONDRIX_BINARY");
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", x.Display().c_str(), 1);
            unsetenv("QT_QPA_PLATFORM");
            setenv("LC_ALL", "C", 1);
            // As a desktop starts it, whatever this test inherited.
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                signal(s, SIG_DFL);
            if (ignoreHangup)
                signal(SIGHUP, SIG_IGN);
            execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Tool()
    {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    void Signal(int signalNumber) const { kill(pid_, signalNumber); }

    // The exit status once it has ended; -1 when it does not end.
    int Ended(std::chrono::milliseconds patience = Patience)
    {
        if (!Until([this] { return !Running(); }, patience))
            return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    bool Running()
    {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return !ended_;
    }

    // Its window, once it is shown.
    std::string Window(const XServer& x) const
    {
        std::string id = x.Run("timeout 15 xdotool search --sync --onlyvisible --pid " + std::to_string(pid_) +
                               " --name '^Ondrix$' | head -n 1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        return id;
    }

    // The stream it plays on, as the sound server sees it.
    bool Playing() const
    {
        for (const SinkInput& input : ListSinkInputs())
            if (input.pid == pid_)
                return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// Clicks at a point of the window's client area.
void ClickAt(const XServer& x, const std::string& window, int cx, int cy)
{
    std::istringstream shell(x.Run("xdotool getwindowgeometry --shell " + window));
    int left = 0, top = 0;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("X=", 0) == 0)
            left = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0)
            top = std::stoi(line.substr(2));
    }
    x.Run("xdotool mousemove --sync " + std::to_string(left + cx) + " " + std::to_string(top + cy) + " click 1");
}

// Ticks "Dämpfung programmieren" and presses "senden"; returns once the
// lead tone is under way (it starts after a 5.5 s wait and lasts 10 s).
void StartSequence(const XServer& x, Tool& tool, const std::string& window)
{
    ClickAt(x, window, 136 + 8, 120 + 8); // the check box
    ClickAt(x, window, 1 + 37, 160 + 12); // "senden"
    ASSERT_TRUE(Until([&] { return tool.Playing(); })) << "no stream of the tool's on the server";
    // However the stream came up (at the wait or at the first tone), the
    // lead tone plays 7 s later.
    std::this_thread::sleep_for(std::chrono::seconds(7));
}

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

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSinkLevel(TestSink, UserLevel);
        SetSinkMute(TestSink, true);
    }

    static void ExpectUserLevel()
    {
        const Level level = ReadSinkLevel();
        EXPECT_EQ(level.volume, UserLevel) << "the user's level came back";
        EXPECT_FALSE(level.muted);
    }
};

} // namespace

// Every way of ending the tool while it sends: the tone stops there and
// then, the user's level comes back, and the tool exits 0.
TEST_F(Lifecycle, EndingDuringASequenceStopsTheToneAndRestores)
{
    struct Path {
        const char* name;
        std::function<void(const XServer&, Tool&, const std::string& window)> end;
    };
    const std::string probe = Env("ONDRIX_X_PROBE");
    const Path paths[] = {
        {"close box (and Alt+F4)", [&](const XServer& x, Tool&, const std::string& w) { x.Run(probe + " close " + w); }},
        {"beenden", [](const XServer& x, Tool&, const std::string& w) { ClickAt(x, w, 341 + 37, 160 + 12); }},
        {"SIGTERM", [](const XServer&, Tool& t, const std::string&) { t.Signal(SIGTERM); }},
        {"SIGINT", [](const XServer&, Tool& t, const std::string&) { t.Signal(SIGINT); }},
        {"SIGHUP", [](const XServer&, Tool& t, const std::string&) { t.Signal(SIGHUP); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        SetUp();
        XServer x;
        MonitorRecording recording;
        Tool tool(x);
        const std::string window = tool.Window(x);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(Until(IsHeld));
        StartSequence(x, tool, window);
        path.end(x, tool, window);
        EXPECT_EQ(tool.Ended(), 0);
        ExpectUserLevel();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // silence after it, heard
        const std::vector<double> heard = ToneStretchesMs(recording.Stop(), recording.Rate());
        ASSERT_EQ(heard.size(), 1u) << "one lead tone, and nothing after it";
        EXPECT_LT(heard[0], 9000) << "the 10 s lead tone was cut short";
    }
}

// The display goes away while the tool sends (the X server ends): Qt ends
// the program, and the user's level comes back first.
TEST_F(Lifecycle, LosingTheDisplayRestores)
{
    auto x = std::make_unique<XServer>();
    Tool tool(*x);
    const std::string window = tool.Window(*x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Until(IsHeld));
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
    ASSERT_TRUE(Until(IsHeld));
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
    ASSERT_TRUE(Until(IsHeld));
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
    EXPECT_TRUE(Until(IsHeld));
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
    EXPECT_TRUE(Until(IsHeld));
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
    ASSERT_TRUE(Until(IsHeld));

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
