// `ondrix send --attenuation none` (the shortest send) on the test server,
// started as a script starts it: from exec to its stream on the server (the
// stream opens as the first sample of the 5.5 s wait is written), and the
// CPU the whole command spent, the check at the output included.
//
//   cli_send_bench ONDRIX RUNS     (inside tests/with-pulse.sh or with-pipewire.sh)
#include "support/sound_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// User and system time together, in milliseconds: 1 s and 250000 µs in a timeval make 1250 ms.
double CpuMsOf(const rusage& usage)
{
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cli_send_bench ONDRIX [RUNS]\n");
        return 2;
    }
    // Text that is not a number gives 0 runs, which ends in exit status 1 below.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<double> firstSample;
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int run = 0; run < runs; ++run) {
        // RUSAGE_CHILDREN adds up every child waited for so far, so one run's CPU is the
        // difference between readings before the fork and after waitpid.
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("DISPLAY");
            setenv("LC_ALL", "C", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(argv[1], argv[1], "send", "--attenuation", "none", static_cast<char*>(nullptr));
            // Reached only when the exec fails. _exit leaves out the parent's exit handlers and
            // its copied stdio buffers, which exit would flush a second time.
            _exit(127);
        }
        // Matching the pid keeps other programs' streams out. The pause of 1 ms between looks,
        // plus the time of a look itself, bounds how finely the stream's start is timed.
        const bool playing = Until(
            [&] {
                for (const SinkInput& input : ListSinkInputs())
                    if (input.pid == pid)
                        return true;
                return false;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(1));
        const auto streamAt = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        // A send that exits with an error still counts if its stream was seen; its status is
        // printed. A run without a stream, or ended by a signal, adds to none of the figures.
        if (!playing || !WIFEXITED(status)) {
            std::fprintf(stderr, "run %d: no stream, or the send did not end by itself\n", run);
            continue;
        }
        firstSample.push_back(std::chrono::duration<double, std::milli>(streamAt - start).count());
        wall.push_back(std::chrono::duration<double>(end - start).count());
        cpu.push_back(CpuMsOf(after) - CpuMsOf(before));
        std::printf("  run %d: exit status %d, stream after %.1f ms, %.1f s in all, CPU %.0f ms\n", run,
                    WEXITSTATUS(status), firstSample.back(), wall.back(), cpu.back());
    }
    // With no figures, the medians and front() and back() below would read from empty vectors.
    if (cpu.empty())
        return 1;
    std::sort(firstSample.begin(), firstSample.end());
    std::sort(cpu.begin(), cpu.end());
    const double medianWall = wall[wall.size() / 2];
    // For an even number of runs the upper of the two middle values is taken: of 4 runs, the third
    // smallest.
    std::printf("%s: exec to first sample written (its stream on the server): median %.1f ms (min %.1f, max %.1f)\n",
                TestServerKind().c_str(), firstSample[firstSample.size() / 2], firstSample.front(), firstSample.back());
    // Milliseconds over seconds times 10 gives percent: 55 ms over 5.5 s is 55 / 55, so 1.00 %.
    std::printf("%s: CPU of the whole send: median %.0f ms over %.1f s (%.2f %% of a core)\n", TestServerKind().c_str(),
                cpu[cpu.size() / 2], medianWall, cpu[cpu.size() / 2] / (medianWall * 10.0));
    return 0;
}
