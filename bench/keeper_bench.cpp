// How soon the keeper puts the levels back after the tool is killed, and
// what the keeper costs while it waits. Runs inside tests/with-pulse.sh or
// tests/with-pipewire.sh:
//
//   keeper_bench ONDRIX-BINARY [KILLS]
//
// Each round starts the tool (offscreen), waits until it holds the test sink
// and its keeper runs, kills the tool with SIGKILL and times how long the
// sink takes to show the user's level again, read through the server's
// client library in a loop (a read costs a connection, a millisecond or two,
// which bounds the resolution). The keeper's memory (VmRSS) and its CPU time
// over five idle seconds are read from /proc.

#include "process_figures.h"
#include "support/sound_server.h"
#include "support/tool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: keeper_bench ONDRIX-BINARY [KILLS]\n");
        return 2;
    }
    setenv("ONDRIX_BINARY", argv[1], 1);
    const int kills = argc > 2 ? std::atoi(argv[2]) : 20;
    // Looks every 5 ms rather than the test support's 20: the figures here are times.
    const auto often = [](const std::function<bool()>& done) {
        return Until(done, std::chrono::seconds(15), std::chrono::milliseconds(5));
    };
    std::vector<double> ms;
    long rss = -1;
    double idleCpuMs = -1;
    for (int round = 0; round < kills; ++round) {
        SetSinkLevel(TestSink, UserLevel);
        SetSinkMute(TestSink, false);
        Tool tool(ToolStart{"", false, {"QT_QPA_PLATFORM=offscreen"}, {}});
        pid_t keeper = -1;
        if (!often([&] { return IsHeld() && (keeper = KeeperOf(tool.Pid())) > 0; })) {
            std::fprintf(stderr, "round %d: the tool did not hold the sink\n", round);
            return 1;
        }
        if (round == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rss = RssKiB(keeper);
            const double before = ThreadTimes(keeper).running;
            std::this_thread::sleep_for(std::chrono::seconds(5));
            idleCpuMs = ThreadTimes(keeper).running - before;
        }
        const auto killed = std::chrono::steady_clock::now();
        tool.Signal(SIGKILL);
        const bool back = often([] { return ReadSinkLevel().volume == UserLevel; });
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
        tool.Ended();
        if (!back) {
            std::fprintf(stderr, "round %d: the level did not come back\n", round);
            return 1;
        }
        ms.push_back(elapsed);
        often([&] { return !ProcessThere(keeper); });
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: kill to level back over %d kills: median %.1f ms, worst %.1f ms\n", TestServerKind().c_str(),
                kills, ms[ms.size() / 2], ms.back());
    std::printf("%s: keeper while the window runs: RSS %ld KiB, CPU over 5 s idle %.3f ms\n",
                TestServerKind().c_str(), rss, idleCpuMs);
    return 0;
}
