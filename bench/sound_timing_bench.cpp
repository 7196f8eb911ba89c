// Timing fidelity at the sink. Run inside tests/with-pulse.sh (a faithful
// null sink): plays tones with the tool's player, or with aplay from a
// shell loop, records the sink's monitor and measures every tone and gap.
//
//   sound_timing_bench pulses N        N pairs of 1000 ms tone + 400 ms sleep
//   sound_timing_bench pattern         the "60dB" attenuation pattern
//   add --aplay to play each tone with aplay instead, --load to keep both
//   cores busy with another process meanwhile.
#include "device/tone_detector.h"
#include "player/alsa_sound_player.h"
#include "tone/message_box.h"
#include "tone/play_sine_tone.h"
#include "tone/programming_sequence.h"
#include "tone/sleeper.h"
#include "tone/tone_image.h"

#include "support/sound_server.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class NoMessages final : public MessageBox {
public:
    void Show(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// Plays each tone as a separate aplay run, as a shell script would.
class AplayPlayer final : public SoundPlayer {
public:
    void PlayImage(std::span<const std::uint8_t> image) override
    {
        const std::string path = "/tmp/ondrix-bench-tone.wav";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
        if (std::system(("aplay -q " + path).c_str()) != 0)
            throw SoundOutputError("aplay failed");
        std::remove(path.c_str());
    }
};

std::vector<pid_t> StartLoad()
{
    std::vector<pid_t> busy;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;)
                x = x + 1;
        }
        busy.push_back(pid);
    }
    return busy;
}

void StopLoad(const std::vector<pid_t>& busy)
{
    for (pid_t pid : busy) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    std::string mode = argc > 1 ? argv[1] : "pulses";
    int pairs = 20;
    bool useAplay = false, load = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--aplay"))
            useAplay = true;
        else if (!std::strcmp(argv[i], "--load"))
            load = true;
        else
            pairs = std::atoi(argv[i]);
    }

    AlsaSoundPlayer alsa;
    AplayPlayer aplay;
    SoundPlayer& player = useAplay ? static_cast<SoundPlayer&>(aplay) : alsa;
    NoMessages messages;
    ToneOutput output{player, messages};
    SystemSleeper sleeper;

    // Nominal tone lengths in the order played.
    std::vector<double> nominal;
    MonitorRecording recording;
    const auto busy = load ? StartLoad() : std::vector<pid_t>{};
    if (mode == "pattern") {
        SendPulsePattern(output, sleeper, AttenuationLeadMs, 8);
        nominal.push_back(AttenuationLeadMs);
        nominal.insert(nominal.end(), 8, PulseMs);
        nominal.push_back(ClosingMs);
    } else {
        for (int i = 0; i < pairs; ++i) {
            PlaySineTone(output, PatternFrequencyHz, PulseMs, PatternAmplitude);
            sleeper.Sleep(GapMs);
            nominal.push_back(PulseMs);
        }
    }
    StopLoad(busy);
    const std::vector<float> samples = recording.Stop();

    const std::vector<ToneDetector::Segment> tones = FindTones(samples, recording.Rate());

    const double rate = recording.Rate();
    std::vector<double> excess, error;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        if (i < nominal.size())
            error.push_back((tones[i].end - tones[i].start) * 1000.0 / rate - nominal[i]);
        if (i + 1 < tones.size())
            excess.push_back((tones[i + 1].start - tones[i].end) * 1000.0 / rate - GapMs);
    }
    double worstError = 0;
    for (double e : error)
        worstError = std::max(worstError, std::fabs(e));
    std::printf("%-8s %-6s %-5s tones %2zu/%-2zu  gap excess ms: median %7.2f  worst %7.2f  | worst tone error %6.2f ms\n",
                mode.c_str(), useAplay ? "aplay" : "ondrix", load ? "load" : "idle", tones.size(), nominal.size(),
                Median(excess), excess.empty() ? 0 : *std::max_element(excess.begin(), excess.end()), worstError);
    return tones.size() == nominal.size() ? 0 : 1;
}
