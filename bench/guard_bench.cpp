// The level guard against a real mixer. Run inside tests/with-pulse.sh with
// the tool's path: starts the tool (offscreen), then
//   - changes the master volume from outside 50 times, each at a random
//     moment, and times how long until the tool has put it back;
//   - measures the CPU time the open, idle tool takes over 60 s.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long HeldRaw = 65001; // 65000 of 65535, on PulseAudio's 0..65536

struct Master {
    snd_mixer_t* mixer = nullptr;
    snd_mixer_elem_t* elem = nullptr;

    Master()
    {
        snd_mixer_open(&mixer, 0);
        snd_mixer_attach(mixer, "default");
        snd_mixer_selem_register(mixer, nullptr, nullptr);
        snd_mixer_load(mixer);
        snd_mixer_selem_id_t* id;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_name(id, "Master");
        elem = snd_mixer_find_selem(mixer, id);
    }
    ~Master() { snd_mixer_close(mixer); }

    long Left()
    {
        snd_mixer_handle_events(mixer);
        long v = -1;
        snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &v);
        return v;
    }
    void Set(long raw) { snd_mixer_selem_set_playback_volume_all(elem, raw); }
};

pid_t Start(const char* binary)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// CPU time of all the process's threads, in nanoseconds from the
// scheduler's own accounting (the tick counts of /proc/PID/stat are 10 ms
// coarse, too coarse for an idle process).
double CpuSeconds(pid_t pid)
{
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "schedstat");
        double onCpuNs = 0;
        stat >> onCpuNs;
        total += onCpuNs;
    }
    return total / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: guard_bench PATH-TO-ONDRIX [idle-seconds]\n");
        return 2;
    }
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    Master master;
    if (!master.elem) {
        std::fprintf(stderr, "no Master control on \"default\"\n");
        return 1;
    }

    const pid_t tool = Start(argv[1]);
    while (master.Left() != HeldRaw)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(50, 250);
    std::vector<double> reaction;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        master.Set(20000 + i);
        const auto changed = Clock::now();
        while (master.Left() != HeldRaw)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        reaction.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
    }
    Stop(tool);
    std::sort(reaction.begin(), reaction.end());
    std::printf("reaction to an outside change, 50 changes: median %.1f ms, worst %.1f ms\n",
                reaction[reaction.size() / 2], reaction.back());

    const pid_t idle = Start(argv[1]);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // past start-up
    const double before = CpuSeconds(idle);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double used = CpuSeconds(idle) - before;
    Stop(idle);
    std::printf("idle window over %d s: %.3f s CPU, %.3f %% of one core\n", idleSeconds, used,
                100.0 * used / idleSeconds);
    return 0;
}
