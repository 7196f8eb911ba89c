// The level guard against a real sound server. Run inside tests/with-pulse.sh
// or tests/with-pipewire.sh with the tool's path: starts the tool
// (offscreen), then
//   - changes the default output's volume from outside 50 times, each at a
//     random moment, and times how long until the tool has put it back, as
//     seen by a client that watches the server's change events;
//   - measures what the open, idle tool costs: its CPU time, and how often
//     its threads wake (every context switch of every thread counts as one
//     wake-up), the keeper, a process of its own, counted apart.
#include "process_figures.h"
#include "support/sound_server.h"
#include "support/tool.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

// One connection that sets the default output's volume and sees each of
// its changes as the server reports them.
class Watcher {
public:
    Watcher() : loop_(pa_mainloop_new())
    {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "ondrix-guard-bench");
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                throw std::runtime_error("no sound server");
            pa_mainloop_iterate(loop_, 1, nullptr);
        }
        pa_context_set_subscribe_callback(context_, &Event, this);
        Wait(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr));
        Wait(pa_context_get_server_info(context_, &ServerInfo, this));
        Wait(pa_context_get_sink_info_by_name(context_, sink_.c_str(), &SinkInfo, this));
    }
    ~Watcher()
    {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }

    pa_volume_t Left() const { return left_; }

    void Set(pa_volume_t value)
    {
        pa_cvolume volume;
        pa_cvolume_set(&volume, channels_, value);
        Wait(pa_context_set_sink_volume_by_name(context_, sink_.c_str(), &volume, nullptr, nullptr));
    }

    // Serves the server's events until the left channel reads `value`.
    void Until(pa_volume_t value)
    {
        while (left_ != value)
            pa_mainloop_iterate(loop_, 1, nullptr);
    }

private:
    void Wait(pa_operation* op)
    {
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_mainloop_iterate(loop_, 1, nullptr);
        if (op)
            pa_operation_unref(op);
    }

    static void ServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        static_cast<Watcher*>(self)->sink_ = info->default_sink_name;
    }
    static void SinkInfo(pa_context*, const pa_sink_info* info, int last, void* self)
    {
        auto* watcher = static_cast<Watcher*>(self);
        if (last || !info || watcher->sink_ != info->name)
            return;
        watcher->left_ = info->volume.values[0];
        watcher->channels_ = info->volume.channels;
    }
    static void Event(pa_context* context, pa_subscription_event_type_t, std::uint32_t index, void* self)
    {
        pa_operation_unref(pa_context_get_sink_info_by_index(context, index, &SinkInfo, self));
    }

    pa_mainloop* loop_;
    pa_context* context_;
    std::string sink_;
    pa_volume_t left_ = 0;
    std::uint8_t channels_ = 2;
};

struct Cost {
    double cpuSeconds = 0;
    long long wakeups = 0;
};

Cost CostOf(pid_t pid)
{
    if (pid <= 0)
        return {};
    return {ThreadTimes(pid).running / 1000, ContextSwitches(pid)};
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: guard_bench PATH-TO-ONDRIX [idle-seconds]\n");
        return 2;
    }
    setenv("ONDRIX_BINARY", argv[1], 1);
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string server = TestServerKind();
    const ToolStart offscreen{"", false, {"QT_QPA_PLATFORM=offscreen"}, {}};
    Watcher watcher;

    auto tool = std::make_unique<Tool>(offscreen);
    watcher.Until(Held);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(50, 250);
    std::vector<double> reaction;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const auto changed = Clock::now();
        watcher.Set(20000 + i);
        watcher.Until(Held);
        reaction.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
    }
    tool->Stop();
    tool.reset();
    std::sort(reaction.begin(), reaction.end());
    std::printf("%s: reaction to an outside change, 50 changes: median %.1f ms, worst %.1f ms\n", server.c_str(),
                reaction[reaction.size() / 2], reaction.back());

    Tool idle(offscreen);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // past start-up
    const pid_t keeper = KeeperOf(idle.Pid());
    const Cost toolBefore = CostOf(idle.Pid()), keeperBefore = CostOf(keeper);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const Cost toolAfter = CostOf(idle.Pid()), keeperAfter = CostOf(keeper);
    idle.Stop();
    const char* name = server.c_str();
    const double used = toolAfter.cpuSeconds - toolBefore.cpuSeconds;
    std::printf("%s: idle window over %d s: %.4f s CPU, %.4f %% of one core, %lld wake-ups (%.2f/s) in all "
                "threads\n",
                name, idleSeconds, used, 100.0 * used / idleSeconds, toolAfter.wakeups - toolBefore.wakeups,
                static_cast<double>(toolAfter.wakeups - toolBefore.wakeups) / idleSeconds);
    if (keeper > 0) {
        const double keeperUsed = keeperAfter.cpuSeconds - keeperBefore.cpuSeconds;
        std::printf("%s: its keeper (a process of its own) over the same %d s: %.4f %% of one core, %lld wake-ups\n",
                    name, idleSeconds, 100.0 * keeperUsed / idleSeconds, keeperAfter.wakeups - keeperBefore.wakeups);
    }
    return 0;
}
