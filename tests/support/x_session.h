#pragma once

// The tool on a private X server, driven from outside as a user and a
// window manager would: for the lifecycle test and benchmark. Runs inside
// tests/with-pulse.sh or tests/with-pipewire.sh; ONDRIX_BINARY names the
// tool. Needs Xvfb and xdotool.

#include "support/sound_server.h"
#include "support/tool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xsession {

inline std::string Env(const char* name)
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
            // -noreset: a bare Xvfb resets once its last client has gone and
            // refuses connections meanwhile, which a desktop's X server, never
            // without clients, does not; two tools started at once would see it.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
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

    // Stops the server (SIGSTOP) and lets it run again: a display that
    // takes every request and answers none.
    // Each returns once the server is seen stopped, or running again.
    void Pause() const
    {
        kill(pid_, SIGSTOP);
        if (!SeenStopped(pid_))
            throw std::runtime_error("Xvfb did not stop");
    }
    void Resume() const
    {
        kill(pid_, SIGCONT);
        if (!SeenStopped(pid_, false))
            throw std::runtime_error("Xvfb did not run again");
    }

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

// A private session bus (dbus-daemon), for a run whose bus stops
// answering: Pause() stops it as a bus that hangs does, the destructor
// ends it. Address() is what DBUS_SESSION_BUS_ADDRESS says.
class SessionBus {
public:
    SessionBus()
    {
        char folder[] = "/tmp/ondrix-bus-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("mkdtemp");
        folder_ = folder;
        const std::string address = "unix:path=" + folder_ + "/bus";
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", ("--address=" + address).c_str(), "--nofork",
                   "--nopidfile", static_cast<char*>(nullptr));
            _exit(127);
        }
        address_ = address;
        // It answers once its socket takes connections: the file is there
        // from its bind on, a moment before it listens.
        if (!Until([&] { return Listening(folder_ + "/bus"); }))
            throw std::runtime_error("dbus-daemon did not start");
    }
    ~SessionBus()
    {
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        RunCommand("rm -rf " + folder_);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& Address() const { return address_; }
    // Returns once the bus is seen stopped.
    void Pause() const
    {
        kill(pid_, SIGSTOP);
        if (!SeenStopped(pid_))
            throw std::runtime_error("dbus-daemon did not stop");
    }

private:
    static bool Listening(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        std::copy(path.begin(), path.end(), address.sun_path);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        return connected;
    }

    pid_t pid_ = -1;
    std::string folder_;
    std::string address_;
};

// The launcher of the tool is the tests' one (support/tool.h).
using ::Tool;

// Clicks at a point of the window's client area.
inline void ClickAt(const XServer& x, const std::string& window, int cx, int cy)
{
    std::istringstream shell(x.Run("xdotool getwindowgeometry --shell " + window));
    int left = 0, top = 0;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("X=", 0) == 0)
            left = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0)
            top = std::stoi(line.substr(2));
    }
    const std::string at = std::to_string(left + cx) + " " + std::to_string(top + cy);
    // A move with --sync waits for the pointer to move, and waits long when
    // it is there already (the same button clicked twice).
    std::istringstream pointer(x.Run("xdotool getmouselocation --shell"));
    int px = -1, py = -1;
    for (std::string line; std::getline(pointer, line);) {
        if (line.rfind("X=", 0) == 0)
            px = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0)
            py = std::stoi(line.substr(2));
    }
    if (px == left + cx && py == top + cy)
        x.Run("xdotool click 1");
    else
        x.Run("xdotool mousemove --sync " + at + " click 1");
}

// Ticks "Dämpfung programmieren" and presses "senden"; returns once the
// lead tone is under way (it starts after a 5.5 s wait and lasts 10 s).
inline void StartSequence(const XServer& x, Tool& tool, const std::string& window)
{
    ClickAt(x, window, 136 + 8, 120 + 8); // the check box
    ClickAt(x, window, 1 + 37, 160 + 12); // "senden"
    if (!Until([&] { return tool.Playing(); }))
        throw std::runtime_error("no stream of the tool's on the server");
    // However the stream came up (at the wait or at the first tone), the
    // lead tone plays 7 s later.
    std::this_thread::sleep_for(std::chrono::seconds(7));
}

} // namespace xsession
