// How fast the tool ends when it is told to while it sends: from the close
// request to the moment its stream is gone from the sound server (the tone
// has stopped), and to the moment the process has exited. Runs inside
// tests/with-pulse.sh or tests/with-pipewire.sh, on a private Xvfb.
//
//   lifecycle_bench ONDRIX X_PROBE [RUNS]
#include "support/sound_server.h"
#include "support/x_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace xsession;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Print(const char* what, std::vector<double> figures, double goalMs)
{
    std::sort(figures.begin(), figures.end());
    std::printf("  %-28s median %7.1f ms, worst %7.1f ms over %zu runs (goal: within %.0f ms)\n", what,
                figures[figures.size() / 2], figures.back(), figures.size(), goalMs);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: lifecycle_bench ONDRIX X_PROBE [RUNS]\n");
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
