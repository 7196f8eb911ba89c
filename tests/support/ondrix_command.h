#pragma once

// `ondrix send` and the like as a script runs them: the program
// ONDRIX_BINARY names, with no display, its stdout (and on request its
// stderr) kept in a file; killed when the test lets go of it.

#include "support/sound_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// `ondrix` with these arguments and no display, its stdout kept in a file
// (and its stderr with it, when asked).
class Ondrix {
public:
    explicit Ondrix(const std::vector<std::string>& arguments, std::vector<std::string> environment = {},
                    bool withErrors = false)
    {
        char name[] = "/tmp/ondrix-send-test-XXXXXX";
        const int fd = mkstemp(name);
        out_ = name;
        std::vector<std::string> words{std::getenv("ONDRIX_BINARY")};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        env.push_back("LC_ALL=C");
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                std::string(*e).rfind("LC_ALL=", 0) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
        if (withErrors)
            posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(fd);
    }
    Ondrix(const Ondrix&) = delete;
    Ondrix& operator=(const Ondrix&) = delete;
    ~Ondrix()
    {
        if (status_ < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(out_.c_str());
    }

    pid_t Pid() const { return pid_; }
    void Signal(int n) const { kill(pid_, n); }
    // The exit status (128 + the signal for one that ended it); -1 when it
    // does not end within `patience` (0: looks once).
    int Ended(std::chrono::milliseconds patience)
    {
        Until([this] {
            int status = 0;
            if (status_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_ >= 0;
        }, patience, std::chrono::milliseconds(10));
        return status_;
    }
    std::string Out() const
    {
        std::ifstream in(out_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Its keeper: the child it forked first.
    pid_t Keeper() const
    {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        pid_t child = -1;
        children >> child;
        return child;
    }
    // Its playback stream, as the server lists it.
    std::optional<SinkInput> Stream() const { return StreamOf(pid_); }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_;
};

