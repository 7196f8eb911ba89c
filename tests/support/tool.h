#pragma once

// The tool as the tests start it: the program ONDRIX_BINARY names, in a
// process of its own, with the environment a desktop or a terminal gives
// it. On an X display (support/x_session.h gives one), or on none, or on
// Qt's offscreen platform with "QT_QPA_PLATFORM=offscreen" among the
// assignments. Its destructor kills what still runs (SIGKILL: what the
// tool leaves is then its keeper's to mend); Stop() ends it as a session
// does.

#include "support/sound_server.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

struct ToolStart {
    std::string display;                  // none when empty
    bool ignoreHangup = false;            // SIGHUP ignored, as under nohup
    std::vector<std::string> environment; // "NAME=value", added last
    std::vector<std::string> arguments;
};

class Tool {
public:
    // On this X display (anything with Display()): as a desktop starts it.
    // `ignoreHangup`: started as nohup starts a program, SIGHUP ignored.
    // `environment`: assignments added to the tool's environment.
    template <class Screen>
        requires requires(const Screen& screen) { screen.Display(); }
    explicit Tool(const Screen& x, bool ignoreHangup = false, std::vector<std::string> environment = {})
        : Tool(ToolStart{x.Display(), ignoreHangup, std::move(environment), {}})
    {
    }
    // On the X display `display`; none when it is empty.
    Tool(const std::string& display, bool ignoreHangup, std::vector<std::string> environment)
        : Tool(ToolStart{display, ignoreHangup, std::move(environment), {}})
    {
    }
    // `errors`: a file that gets its stderr; inherited when empty.
    explicit Tool(ToolStart start, const std::string& errors = {})
    {
        const char* binary = std::getenv("ONDRIX_BINARY");
        if (!binary)
            throw std::runtime_error("ONDRIX_BINARY names the tool to start");
        pid_ = fork();
        if (pid_ == 0) {
            if (start.display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", start.display.c_str(), 1);
            unsetenv("QT_QPA_PLATFORM");
            setenv("LC_ALL", "C", 1);
            // As a desktop starts it, whatever this test inherited.
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                signal(s, SIG_DFL);
            if (start.ignoreHangup)
                signal(SIGHUP, SIG_IGN);
            for (std::string& assignment : start.environment)
                putenv(assignment.data());
            if (!errors.empty()) {
                const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0)
                    dup2(fd, 2);
            }
            std::vector<char*> argv{const_cast<char*>(binary)};
            for (std::string& argument : start.arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(binary, argv.data());
            _exit(127);
        }
    }
    // One owner of the process.
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    ~Tool()
    {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    void Signal(int signalNumber) const { kill(pid_, signalNumber); }
    // Told to stop as a session tells it (SIGTERM); the exit status.
    int Stop()
    {
        Signal(SIGTERM);
        return Ended();
    }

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

    // Its window, once it is shown; `x` is any X display with Run().
    template <class Screen>
    std::string Window(const Screen& x) const
    {
        std::string id = x.Run("timeout 15 xdotool search --all --sync --onlyvisible --pid " + std::to_string(pid_) +
                               " --name '^Ondrix$' | head -n 1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        return id;
    }

    // How many windows of its own it shows.
    template <class Screen>
    int Windows(const Screen& x) const
    {
        const std::string ids = x.Run("xdotool search --all --onlyvisible --pid " + std::to_string(pid_) + " --name . || true");
        return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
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

