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

#include "support/sound_server.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
const std::vector<std::uint32_t>& User = UserLevel;

// Polls every 5 ms rather than the test support's 20: the figures here are times.
bool PollUntil(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(15))
{
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> StatFields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(close + 2));
    for (std::string field; rest >> field;)
        fields.push_back(field); // fields[0] is the state (field 3 of stat)
    return fields;
}

pid_t Keeper(pid_t tool)
{
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        const auto fields = pid > 0 ? StatFields(pid) : std::vector<std::string>{};
        if (fields.size() > 1 && std::stoi(fields[1]) == tool)
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

pid_t StartTool(const char* binary)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

long RssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

long CpuTicks(pid_t pid)
{
    const auto fields = StatFields(pid);
    return fields.size() > 12 ? std::atol(fields[11].c_str()) + std::atol(fields[12].c_str()) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: keeper_bench ONDRIX-BINARY [KILLS]\n");
        return 2;
    }
    const char* binary = argv[1];
    const int kills = argc > 2 ? std::atoi(argv[2]) : 20;
    std::vector<double> ms;
    long rss = -1, idleTicks = -1;
    for (int round = 0; round < kills; ++round) {
        SetSinkLevel(TestSink, User);
        SetSinkMute(TestSink, false);
        const pid_t tool = StartTool(binary);
        pid_t keeper = -1;
        if (!PollUntil([&] { return IsHeld() && (keeper = Keeper(tool)) > 0; })) {
            std::fprintf(stderr, "round %d: the tool did not hold the sink\n", round);
            kill(tool, SIGKILL);
            waitpid(tool, nullptr, 0);
            return 1;
        }
        if (round == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rss = RssKiB(keeper);
            const long before = CpuTicks(keeper);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            idleTicks = CpuTicks(keeper) - before;
        }
        const auto killed = Clock::now();
        kill(tool, SIGKILL);
        const bool back = PollUntil([] { return ReadSinkLevel().volume == User; });
        const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
        waitpid(tool, nullptr, 0);
        if (!back) {
            std::fprintf(stderr, "round %d: the level did not come back\n", round);
            return 1;
        }
        ms.push_back(elapsed);
        PollUntil([&] { return StatFields(keeper).empty(); });
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: kill to level back over %d kills: median %.1f ms, worst %.1f ms\n", TestServerKind().c_str(),
                kills, ms[ms.size() / 2], ms.back());
    std::printf("%s: keeper while the window runs: RSS %ld KiB, CPU over 5 s idle %ld ticks of %ld per second\n",
                TestServerKind().c_str(), rss, idleTicks, sysconf(_SC_CLK_TCK));
    return 0;
}
