// The window under the desktops Debian users run, started and driven as a
// user and a launcher would: GNOME's compositor (a headless mutter, with
// XWayland on demand) and Xfce's window manager (xfwm4 on Xvfb). What the
// test reads is the window manager's own account: which window is active,
// what the window may do, its size and state. No sound server: the tool
// runs with none, which changes nothing here.

#include "support/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace xsession;

// mutter brings up its session bus, its virtual monitor and the shell's
// settings before it takes clients: a few seconds here, more under load.
constexpr auto CompositorStart = std::chrono::seconds(60);

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string TempFolder()
{
    char name[] = "/tmp/ondrix-desktop-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp");
    return name;
}

// A program started in a process group of its own (with the session bus it
// brings), ended with its whole group; its output goes to `log`.
class Group {
public:
    Group(const std::vector<std::string>& command, const std::vector<std::string>& environment,
          const std::string& log = "/dev/null")
    {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            // "NAME=" takes NAME out of the environment.
            for (const std::string& assignment : environment)
                if (assignment.back() == '=')
                    unsetenv(assignment.substr(0, assignment.size() - 1).c_str());
                else
                    putenv(const_cast<char*>(assignment.c_str()));
            std::vector<char*> argv;
            for (const std::string& word : command)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    // False once the group's first program has ended.
    bool Running()
    {
        if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_)
            ended_ = true;
        return !ended_;
    }
    ~Group()
    {
        kill(-pid_, SIGTERM);
        if (!ended_)
            waitpid(pid_, nullptr, 0);
        // What the group left behind, such as the session bus.
        kill(-pid_, SIGKILL);
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// GNOME's compositor, headless, with one 1280x800 monitor. Its child
// writes down the X display mutter gives it for XWayland.
class Mutter {
public:
    Mutter()
        : runtime_(TempFolder()), wayland_("ondrix-test-" + std::to_string(getpid())),
          group_({"dbus-run-session", "--", "mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                  "--wayland-display", wayland_, "--", "sh", "-c",
                  "echo \"$DISPLAY $XAUTHORITY\" > " + runtime_ + "/display.tmp && mv " + runtime_ +
                      "/display.tmp " + runtime_ + "/display && exec sleep 3600"},
                 {"XDG_RUNTIME_DIR=" + runtime_, "DISPLAY=", "WAYLAND_DISPLAY="}, runtime_ + "/mutter.log")
    {
        const auto started = [this] {
            std::ifstream file(runtime_ + "/display");
            return file >> display_ >> authority_ && !display_.empty();
        };
        if (!Until([&] { return started() || !group_.Running(); }, CompositorStart) || !started()) {
            const std::string said = RunCommand("tail -n 30 " + runtime_ + "/mutter.log");
            RunCommand("rm -rf " + runtime_);
            throw std::runtime_error("mutter did not start; it said:\n" + said);
        }
    }
    ~Mutter() { RunCommand("rm -rf " + runtime_); }

    const std::string& Display() const { return display_; }
    // What a program started in this session finds in its environment.
    std::vector<std::string> Session() const
    {
        return {"WAYLAND_DISPLAY=" + wayland_, "XDG_RUNTIME_DIR=" + runtime_, "XDG_SESSION_TYPE=wayland",
                "XAUTHORITY=" + authority_};
    }
    std::string Run(const std::string& command) const
    {
        return RunCommand("LC_ALL=C DISPLAY=" + display_ + " XAUTHORITY=" + authority_ +
                          " XDG_RUNTIME_DIR=" + runtime_ + " " + command);
    }

private:
    std::string runtime_;
    std::string wayland_;
    std::string display_;
    std::string authority_;
    Group group_;
};

// Xfce's window manager on a private Xvfb, with the settings daemon it
// reads through its own session bus.
class Xfwm {
public:
    explicit Xfwm(const XServer& x)
        : group_({"dbus-run-session", "--", "xfwm4", "--compositor=off"}, {"DISPLAY=" + x.Display()})
    {
        if (!Until([&] { return x.Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
                   CompositorStart))
            throw std::runtime_error("xfwm4 did not start");
    }

private:
    Group group_;
};

// Every tool these tests start finds its runtime folder (where a running
// Ondrix is found) and its state folder (its notes of saved levels) here,
// not in what the test run inherited: a developer's own Ondrix, or the
// tools of another test run on the machine, would otherwise answer the
// start and take its place. GNOME's session brings a runtime folder of its
// own.
class PrivateFolders final : public testing::Environment {
public:
    void SetUp() override
    {
        folder_ = TempFolder();
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
    }
    void TearDown() override { RunCommand("rm -rf " + folder_); }

private:
    std::string folder_;
};
testing::Environment* const privateFolders = testing::AddGlobalTestEnvironment(new PrivateFolders);

// The tool with no sound system at all, so that it touches nothing of the
// machine's.
std::vector<std::string> NoSound(std::vector<std::string> environment)
{
    environment.push_back("PULSE_SERVER=unix:/nonexistent");
    environment.push_back("ALSA_CONFIG_PATH=" + Env("ONDRIX_NO_SOUND_CONF"));
    return environment;
}

template <class Screen>
std::string ActiveWindow(const Screen& x)
{
    return Trimmed(x.Run("xdotool getactivewindow 2>/dev/null || true"));
}

template <class Screen>
std::string Property(const Screen& x, const std::string& window, const std::string& name)
{
    return x.Run("xprop -id " + window + " " + name);
}

template <class Screen>
std::pair<int, int> Size(const Screen& x, const std::string& window)
{
    std::istringstream shell(x.Run("xdotool getwindowgeometry --shell " + window));
    int width = 0, height = 0;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("WIDTH=", 0) == 0)
            width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0)
            height = std::stoi(line.substr(7));
    }
    return {width, height};
}

// Another program's window takes the focus, and the user types into it:
// it says so in _NET_WM_USER_TIME, as toolkits do.
template <class Screen>
void UserWorksElsewhere(const Screen& x, const std::string& probe, const std::string& other)
{
    x.Run(probe + " used " + other + " " + Trimmed(x.Run(probe + " time")));
}

template <class Screen>
void MaximiseAndRestore(const Screen& x, const std::string& window)
{
    x.Run("wmctrl -i -r " + window + " -b add,maximized_vert,maximized_horz");
    EXPECT_TRUE(Until([&] { return Size(x, window).first > 1000 && Size(x, window).second > 600; }))
        << "maximised: " << Size(x, window).first << "x" << Size(x, window).second;
    x.Run("wmctrl -i -r " + window + " -b remove,maximized_vert,maximized_horz");
    EXPECT_TRUE(Until([&] { return Size(x, window) == std::pair<int, int>(418, 183); }))
        << "restored: " << Size(x, window).first << "x" << Size(x, window).second;
}

// On GNOME's Wayland session the tool opens through XWayland, where a
// second start brings it to the front and gives it the focus with the
// launcher's token, and the window can be maximised. A second start whose
// launcher gave it nothing (a terminal's) may be refused the focus by
// mutter; the window then demands attention.
TEST(Desktop, GnomeWaylandSessionOpensOnXWayland)
{
    const std::string probe = Env("ONDRIX_X_PROBE");
    Mutter mutter;
    Tool first(mutter.Display(), false, NoSound(mutter.Session()));
    const std::string window = first.Window(mutter);
    ASSERT_FALSE(window.empty()) << "an X11 window, through XWayland";

    const std::string other = Trimmed(mutter.Run(probe + " cover"));
    ASSERT_TRUE(Until([&] { return ActiveWindow(mutter) == other; })) << "the other window has the focus";
    // The window has heard that it lost the focus: what it hears later is
    // older than the user's work in the other window.
    ASSERT_TRUE(Until([&] {
        return Property(mutter, window, "_NET_WM_STATE").find("_NET_WM_STATE_FOCUSED") == std::string::npos;
    }));

    UserWorksElsewhere(mutter, probe, other);
    {
        Tool fromTerminal(mutter.Display(), false, NoSound(mutter.Session()));
        EXPECT_EQ(fromTerminal.Ended(), 0);
    }
    // Whether mutter grants it depends on the order of the X server's time
    // stamps the window last heard and the user's work elsewhere; either
    // way the window is not left behind unseen.
    EXPECT_TRUE(Until([&] {
        return ActiveWindow(mutter) == window ||
               Property(mutter, window, "_NET_WM_STATE").find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
    })) << "given the focus, or, refused, it asks for attention";

    // Another window takes the focus, and the user works there.
    const std::string another = Trimmed(mutter.Run(probe + " cover"));
    ASSERT_TRUE(Until([&] { return ActiveWindow(mutter) == another; }));
    ASSERT_TRUE(Until([&] {
        return Property(mutter, window, "_NET_WM_STATE").find("_NET_WM_STATE_FOCUSED") == std::string::npos;
    }));
    UserWorksElsewhere(mutter, probe, another);
    {
        std::vector<std::string> launched = NoSound(mutter.Session());
        launched.push_back("DESKTOP_STARTUP_ID=gnome-shell/Ondrix/1-0-test_TIME" +
                           Trimmed(mutter.Run(probe + " time")));
        Tool fromLauncher(mutter.Display(), false, launched);
        EXPECT_EQ(fromLauncher.Ended(), 0);
    }
    EXPECT_TRUE(Until([&] { return ActiveWindow(mutter) == window; })) << "the launcher's start brings the focus";

    MaximiseAndRestore(mutter, window);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Ended(), 0);
}

// With no X server in the session, the tool opens natively on Wayland.
TEST(Desktop, WaylandWithoutAnXServerOpensNatively)
{
    Mutter mutter;
    const std::string log = TempFolder() + "/wayland.log";
    std::vector<std::string> environment = NoSound(mutter.Session());
    environment.push_back("WAYLAND_DEBUG=client");
    // The tool's stderr carries the Wayland protocol it speaks.
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    Tool tool("", false, environment);
    dup2(saved, 2);
    close(file);
    close(saved);
    const auto said = [&](const std::string& text) {
        std::ifstream in(log);
        std::stringstream all;
        all << in.rdbuf();
        return all.str().find(text) != std::string::npos;
    };
    EXPECT_TRUE(Until([&] { return said("xdg_toplevel@") && said("set_title(\"Ondrix\")"); }))
        << "a Wayland toplevel titled Ondrix";
    EXPECT_TRUE(Until([&] { return said("xdg_toplevel@") && said(".configure("); })) << "the compositor shows it";
    EXPECT_TRUE(tool.Running());
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    RunCommand("rm -rf " + log.substr(0, log.rfind('/')));
}

// Under Xfce's window manager: the window can be maximised and restored,
// the window manager does not let the border resize it, and a second start
// brings it to the front with the focus.
TEST(Desktop, XfceWindowManager)
{
    const std::string probe = Env("ONDRIX_X_PROBE");
    XServer x;
    Xfwm xfwm(x);
    Tool first(x, false, NoSound({}));
    const std::string window = first.Window(x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Until([&] {
        return Property(x, window, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_MAXIMIZE_HORZ") != std::string::npos;
    })) << Property(x, window, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(Property(x, window, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_RESIZE"), std::string::npos)
        << "the border does not resize the window";
    MaximiseAndRestore(x, window);

    const std::string other = Trimmed(x.Run(probe + " cover"));
    ASSERT_TRUE(Until([&] { return ActiveWindow(x) == other; }));
    UserWorksElsewhere(x, probe, other);
    {
        Tool second(x, false, NoSound({"DESKTOP_STARTUP_ID=xfce4-appfinder/Ondrix/1-0-test_TIME" +
                                       Trimmed(x.Run(probe + " time"))}));
        EXPECT_EQ(second.Ended(), 0);
    }
    EXPECT_TRUE(Until([&] { return ActiveWindow(x) == window; }));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Ended(), 0);
}

// A running tool that does not answer (stopped here): a second start says
// so in a box of its own and ends with 1 once the box is closed. Told to
// stop (SIGTERM, SIGINT, SIGHUP) while the box is up, or while it still
// waits for the first to answer, it ends as well, on its own.
TEST(Desktop, ASecondStartWhenTheFirstDoesNotAnswer)
{
    XServer x;
    Tool first(x, false, NoSound({}));
    ASSERT_FALSE(first.Window(x).empty());
    first.Signal(SIGSTOP);
    ASSERT_TRUE(SeenStopped(first.Pid())) << "the first does not answer";
    // Its box: a window of its own process.
    const auto boxOf = [&](const Tool& second) {
        const std::string ids = x.Run("timeout 30 xdotool search --all --sync --onlyvisible --pid " +
                                      std::to_string(second.Pid()) + " --name . ");
        std::istringstream list(ids);
        for (std::string id; std::getline(list, id);)
            if (Trimmed(x.Run("xdotool getwindowpid " + id)) == std::to_string(second.Pid()))
                return id;
        return std::string();
    };
    {
        Tool second(x, false, NoSound({}));
        // It waits for the first to answer before it gives up.
        const std::string box = boxOf(second);
        EXPECT_FALSE(box.empty()) << "the second start shows a box";
        if (!box.empty())
            x.Run(Env("ONDRIX_X_PROBE") + " close " + box);
        EXPECT_EQ(second.Ended(), 1);
    }
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        Tool second(x, false, NoSound({}));
        EXPECT_FALSE(boxOf(second).empty()) << "the second start shows a box";
        second.Signal(signalNumber);
        const int status = second.Ended();
        EXPECT_TRUE(status == 0 || status == 1) << "it ended on its own, not by the signal: " << status;
    }
    {
        Tool second(x, false, NoSound({}));
        // Well inside its wait for the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        second.Signal(SIGTERM);
        const int status = second.Ended();
        EXPECT_TRUE(status == 0 || status == 1) << "it ended on its own, not by the signal: " << status;
    }
    first.Signal(SIGCONT);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Ended(), 0);
}

} // namespace
