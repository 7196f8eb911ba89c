// How fast the tool ends when it is told to while it sends: from the close
// request to the moment its stream is gone from the sound server (the tone
// has stopped), and to the moment the process has exited. How fast its
// window shows, from exec to the window mapped on the display, on a healthy
// server and on one that does not answer, and how fast it ends then. Runs
// inside tests/with-pulse.sh or tests/with-pipewire.sh, on a private Xvfb.
//
//   lifecycle_bench ONDRIX X_PROBE [RUNS]
//   lifecycle_bench --vs OTHER_ONDRIX ONDRIX X_PROBE [RUNS]   (side by side)
#include "process_figures.h"
#include "support/sound_server.h"
#include "support/x_session.h"

#include "guard/close_budget.h"
#include "keeper/note_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


using namespace xsession;
using Clock = std::chrono::steady_clock;

namespace {

// The goal of every close (CloseBudget), for the figures.
constexpr double CloseBudgetMs = std::chrono::duration<double, std::milli>(CloseBudget).count();

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Print(const char* what, std::vector<double> figures, double goalMs)
{
    std::sort(figures.begin(), figures.end());
    std::printf("  %-28s median %7.1f ms, worst %7.1f ms over %zu runs", what, figures[figures.size() / 2],
                figures.back(), figures.size());
    if (goalMs > 0)
        std::printf(" (goal: within %.0f ms)", goalMs);
    std::printf("\n");
}

// Starts the tool with `environment` added, and returns the time from the
// fork to its window mapped on the display. The tool is left running in
// `tool`; `cpu` gets what its threads spent until then.
double StartMs(const XServer& x, const std::string& probe, std::unique_ptr<Tool>& tool,
               std::vector<std::string> environment = {}, CpuMs* cpu = nullptr)
{
    FILE* watcher = popen(("DISPLAY=" + x.Display() + " " + probe + " mapped Ondrix").c_str(), "r");
    char line[64] = {};
    if (!watcher || !std::fgets(line, sizeof line, watcher))
        throw std::runtime_error("x_probe mapped did not start");
    const Clock::time_point start = Clock::now();
    tool = std::make_unique<Tool>(x, false, std::move(environment));
    const bool mapped = std::fgets(line, sizeof line, watcher) != nullptr;
    const Clock::time_point shown = Clock::now();
    if (cpu)
        *cpu = ThreadTimes(tool->Pid());
    pclose(watcher);
    if (!mapped)
        throw std::runtime_error("the window did not show within 30 s");
    return Ms(shown - start);
}

double VersionMs(const std::string& binary)
{
    const Clock::time_point start = Clock::now();
    RunCommand(binary + " --version >/dev/null");
    return Ms(Clock::now() - start);
}

// Closes the running tool and returns the time to its exit; -1 when it did
// not end within 30 s.
double CloseMs(Tool& tool)
{
    const Clock::time_point asked = Clock::now();
    tool.Signal(SIGTERM);
    if (tool.Ended(std::chrono::seconds(30)) != 0)
        return -1;
    return Ms(Clock::now() - asked);
}

// Two builds side by side on a healthy server, in turn (A B, B A, ...),
// with the difference taken pair by pair: the machine's speed drifts from
// minute to minute by more than a change to the start is worth.
void SideBySide(const std::string& probe, int runs, const std::string& a, const std::string& b)
{
    std::vector<double> shownA, shownB, cpuA, cpuB, shownDiff, cpuDiff;
    for (int run = 0; run < runs; ++run) {
        XServer x;
        double shown[2] = {}, cpuMs[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2;
            setenv("ONDRIX_BINARY", (which == 0 ? a : b).c_str(), 1);
            std::unique_ptr<Tool> tool;
            CpuMs cpu;
            shown[which] = StartMs(x, probe, tool, {}, &cpu);
            cpuMs[which] = cpu.running;
            Until([] { return ReadSinkLevel().volume == std::vector<std::uint32_t>{65000, 65000}; });
            CloseMs(*tool);
        }
        shownA.push_back(shown[0]);
        shownB.push_back(shown[1]);
        cpuA.push_back(cpuMs[0]);
        cpuB.push_back(cpuMs[1]);
        shownDiff.push_back(shown[0] - shown[1]);
        cpuDiff.push_back(cpuMs[0] - cpuMs[1]);
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("Side by side on a healthy server, exec to window mapped (%s; load average %.1f):\n",
                TestServerKind().c_str(), load[0]);
    std::printf("  A = %s\n  B = %s\n", a.c_str(), b.c_str());
    Print("A", shownA, 100);
    Print("B", shownB, 100);
    Print("A - B, pair by pair", shownDiff, 0);
    Print("A's CPU time", cpuA, 100);
    Print("B's CPU time", cpuB, 100);
    Print("A - B CPU, pair by pair", cpuDiff, 0);
}

void StartAndClose(const std::string& probe, int runs)
{
    const std::string binary = Env("ONDRIX_BINARY");
    std::vector<double> version, none, healthy, noneCpu, healthyCpu, healthyQueued;
    for (int run = 0; run < runs; ++run)
        version.push_back(VersionMs(binary));
    for (int run = 0; run < runs; ++run) {
        XServer x;
        std::unique_ptr<Tool> tool;
        CpuMs cpu;
        none.push_back(StartMs(x, probe, tool, {"PULSE_SERVER=unix:/nonexistent"}, &cpu));
        noneCpu.push_back(cpu.running);
        CloseMs(*tool);
        healthy.push_back(StartMs(x, probe, tool, {}, &cpu));
        healthyCpu.push_back(cpu.running);
        healthyQueued.push_back(cpu.queued);
        Until([] { return ReadSinkLevel().volume == std::vector<std::uint32_t>{65000, 65000}; });
        CloseMs(*tool);
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("Start, exec to window mapped (%s; load average %.1f):\n", TestServerKind().c_str(), load[0]);
    Print("--version (exec, libraries)", version, 100);
    Print("no server at all", none, 100);
    Print("  its CPU time", noneCpu, 100);
    Print("healthy server", healthy, 100);
    Print("  its CPU time", healthyCpu, 100);
    Print("  its wait for a free CPU", healthyQueued, 100);

    struct Trouble {
        const char* name;
        std::function<void()> before, after;
        std::vector<std::string> environment;
    };
    std::unique_ptr<SilentServer> silent;
    // A note left by a run that ended with its keeper, the output still at
    // the held level: the start mends it beside the window, which must not
    // wait for a server that does not answer.
    const std::string noteFolder = LevelsNoteFolder();
    const std::string leftId = "ended-with-its-keeper";
    const auto leaveNote = [&] {
        if (!SetSinkLevelSettled(TestSink, {{Held, Held}, false}) ||
            !WriteLevelsNote(noteFolder, leftId, {{"server:" + std::string(TestSink), {30000, 20000}}}))
            throw std::runtime_error("could not leave a note");
        ServerCtl("freeze");
    };
    const auto dropNote = [&] {
        ServerCtl("thaw");
        std::remove(NoteFilesOf(noteFolder, leftId).note.c_str());
    };
    std::unique_ptr<SessionBus> bus;
    const Trouble troubles[] = {
        {"session bus stopped (SIGSTOP)",
         [&] {
             bus = std::make_unique<SessionBus>();
             bus->Pause();
         },
         [&] { bus.reset(); }, {}},
        {"server stopped (SIGSTOP)", [] { ServerCtl("freeze"); }, [] { ServerCtl("thaw"); }, {}},
        {"stopped, with a left note", leaveNote, dropNote, {}},
        {"socket that never answers", [&] { silent = std::make_unique<SilentServer>(); }, [&] { silent.reset(); },
         {}},
    };
    for (const Trouble& trouble : troubles) {
        std::vector<double> shown, closedIdle;
        for (int run = 0; run < runs; ++run) {
            XServer x;
            std::unique_ptr<Tool> tool;
            trouble.before();
            std::vector<std::string> environment = trouble.environment;
            if (silent)
                environment.push_back("PULSE_SERVER=" + silent->Address());
            if (bus) {
                environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->Address());
                environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
            }
            shown.push_back(StartMs(x, probe, tool, environment));
            closedIdle.push_back(CloseMs(*tool));
            trouble.after();
        }
        std::printf(" %s\n", trouble.name);
        Print("exec to window mapped", shown, 1000);
        Print("SIGTERM to exit", closedIdle, CloseBudgetMs);
    }
    // Five outputs in a left note that are away (unplugged headsets): the
    // output that is there is held as soon as without them.
    for (const bool away : {false, true}) {
        std::vector<double> held;
        for (int run = 0; run < runs; ++run) {
            if (!SetSinkLevelSettled(TestSink, {{30000, 20000}, false}))
                throw std::runtime_error("could not set the level");
            if (away) {
                std::vector<SavedOutput> unplugged;
                for (int k = 0; k < 5; ++k)
                    unplugged.push_back({"server:ondrix_unplugged_" + std::to_string(k), {20000, 20000}});
                if (!WriteLevelsNote(noteFolder, leftId, unplugged))
                    throw std::runtime_error("could not leave a note");
            }
            XServer x;
            const Clock::time_point start = Clock::now();
            Tool tool(x);
            while (!IsHeld(TestSink) && Clock::now() - start < std::chrono::seconds(30))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            held.push_back(Ms(Clock::now() - start));
            CloseMs(tool);
            std::filesystem::remove_all(noteFolder);
        }
        std::printf(" %s\n", away ? "five away outputs in a left note" : "no left note");
        Print("exec to output held", held, 1000);
    }
    // Stopped while the tool holds the output, and while it plays.
    for (const bool playing : {false, true}) {
        std::vector<double> closed;
        for (int run = 0; run < runs; ++run) {
            XServer x;
            std::unique_ptr<Tool> tool;
            StartMs(x, probe, tool);
            const std::string window = tool->Window(x);
            Until([] { return ReadSinkLevel().volume == std::vector<std::uint32_t>{65000, 65000}; });
            if (playing) {
                ClickAt(x, window, 136 + 8, 120 + 8);
                ClickAt(x, window, 1 + 37, 160 + 12);
                Until([&] { return tool->Playing(); });
            }
            ServerCtl("freeze");
            closed.push_back(CloseMs(*tool));
            ServerCtl("thaw");
        }
        std::printf(" server stopped while %s\n", playing ? "a pattern plays" : "idle");
        Print("SIGTERM to exit", closed, CloseBudgetMs);
    }
    // The X server stopped while the tool holds the output.
    {
        std::vector<double> closed;
        for (int run = 0; run < runs; ++run) {
            XServer x;
            std::unique_ptr<Tool> tool;
            StartMs(x, probe, tool);
            Until([] { return ReadSinkLevel().volume == std::vector<std::uint32_t>{65000, 65000}; });
            // Idle: past the start's last talk with the display (the icon).
            std::this_thread::sleep_for(std::chrono::seconds(1));
            x.Pause();
            closed.push_back(CloseMs(*tool));
            x.Resume();
        }
        std::printf(" X server stopped while idle\n");
        Print("SIGTERM to exit", closed, 1500);
    }
    // A second start whose first does not answer: SIGTERM to its box.
    {
        std::vector<double> closed;
        for (int run = 0; run < runs; ++run) {
            XServer x;
            std::unique_ptr<Tool> first;
            StartMs(x, probe, first);
            first->Signal(SIGSTOP);
            Tool second(x);
            // Its box, once it gives up waiting for the first.
            x.Run("timeout 30 xdotool search --all --sync --onlyvisible --pid " + std::to_string(second.Pid()) +
                  " --name . >/dev/null; sleep 6");
            const Clock::time_point asked = Clock::now();
            second.Signal(SIGTERM);
            const int status = second.Ended(std::chrono::seconds(30));
            closed.push_back(status == 0 || status == 1 ? Ms(Clock::now() - asked) : -1);
            first->Signal(SIGCONT);
            CloseMs(*first);
        }
        std::printf(" \"läuft schon\" box of a second start\n");
        Print("SIGTERM to exit", closed, 1500);
    }
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 5 && std::string(argv[1]) == "--vs") {
        // lifecycle_bench --vs OTHER_ONDRIX ONDRIX X_PROBE [RUNS]
        SideBySide(argv[4], argc > 5 ? std::atoi(argv[5]) : 15, argv[3], argv[2]);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: lifecycle_bench [--vs OTHER_ONDRIX] ONDRIX X_PROBE [RUNS]\n");
        return 2;
    }
    setenv("ONDRIX_BINARY", argv[1], 1);
    const std::string probe = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;

    struct Path {
        const char* name;
        std::function<void(const XServer&, Tool&, const std::string&)> end;
    };
    const Path paths[] = {
        {"SIGTERM", [](const XServer&, Tool& t, const std::string&) { t.Signal(SIGTERM); }},
        {"close box", [&](const XServer& x, Tool&, const std::string& w) { x.Run(probe + " close " + w); }},
    };
    StartAndClose(probe, runs);
    std::printf("Ending during the lead tone (%s):\n", TestServerKind().c_str());
    for (const Path& path : paths) {
        std::vector<double> stopped, exited;
        for (int run = 0; run < runs; ++run) {
            XServer x;
            Tool tool(x);
            const std::string window = tool.Window(x);
            StartSequence(x, tool, window);
            const Clock::time_point asked = Clock::now();
            path.end(x, tool, window);
            Clock::time_point silent{}, gone{};
            while (silent == Clock::time_point{} || gone == Clock::time_point{}) {
                if (Clock::now() - asked > std::chrono::seconds(30))
                    break;
                if (silent == Clock::time_point{} && !tool.Playing())
                    silent = Clock::now();
                if (gone == Clock::time_point{} && !tool.Running())
                    gone = Clock::now();
            }
            if (silent == Clock::time_point{} || gone == Clock::time_point{}) {
                std::printf("  %s: the tool did not end within 30 s\n", path.name);
                return 1;
            }
            stopped.push_back(Ms(silent - asked));
            exited.push_back(Ms(gone - asked));
        }
        std::printf(" %s\n", path.name);
        Print("tone stopped (stream gone)", stopped, 500);
        Print("process exited", exited, 1500);
    }
    return 0;
}
