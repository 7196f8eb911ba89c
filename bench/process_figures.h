#pragma once

// What a running process of the tool costs, read from /proc: for the
// benchmarks.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/types.h>

// What all the process's threads have spent so far, in ms, from the
// scheduler's own accounting (schedstat, in nanoseconds; the tick counts of
// /proc/PID/stat are 10 ms coarse, too coarse for an idle process): on a
// CPU, and ready but waiting for one (on a loaded machine, most of a start).
struct CpuMs {
    double running = 0;
    double queued = 0;
};

inline CpuMs ThreadTimes(pid_t pid)
{
    CpuMs sum;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double running = 0, queued = 0;
        if (stat >> running >> queued) {
            sum.running += running / 1e6;
            sum.queued += queued / 1e6;
        }
    }
    return sum;
}

// Context switches, voluntary and not, of every thread of the process: each
// is a wake-up of some thread (or a thread put off the CPU while it ran).
inline long long ContextSwitches(pid_t pid)
{
    long long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

// Resident memory in KiB; -1 once the process is gone.
inline long RssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The keeper: the child the tool forks at start; -1 while there is none.
inline pid_t KeeperOf(pid_t tool)
{
    std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// Whether the process is there, a zombie not yet reaped included.
inline bool ProcessThere(pid_t pid)
{
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid));
}
