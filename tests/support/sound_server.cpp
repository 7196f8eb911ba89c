#include "support/sound_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <cstring>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string RunCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

SinkState ReadSink()
{
    SinkState state;
    const std::string volume = RunCommand(std::string("pactl get-sink-volume ") + TestSink);
    // "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: 65536 / ..."
    auto channel = [&](const char* name) {
        const std::size_t at = volume.find(name);
        return at == std::string::npos ? -1L : std::strtol(volume.c_str() + at + std::strlen(name), nullptr, 10);
    };
    state.left = channel("front-left:");
    state.right = channel("front-right:");
    state.muted = RunCommand(std::string("pactl get-sink-mute ") + TestSink).find("yes") != std::string::npos;
    return state;
}

void SetSinkVolume(long left, long right)
{
    RunCommand("pactl set-sink-volume " + std::string(TestSink) + " " + std::to_string(left) + " " +
               std::to_string(right));
}

void SetSinkMute(bool muted)
{
    RunCommand("pactl set-sink-mute " + std::string(TestSink) + (muted ? " 1" : " 0"));
}

MonitorRecording::MonitorRecording(unsigned rate) : rate_(rate)
{
    char name[] = "/tmp/ondrix-monitor-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("cannot make a recording file");
    path_ = name;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fd, STDOUT_FILENO);
        const std::string device = std::string("--device=") + TestSink + ".monitor";
        const std::string rateArg = "--rate=" + std::to_string(rate);
        // Float keeps a quiet tone exact; a short latency hands the samples
        // over as they come.
        execlp("parec", "parec", device.c_str(), "--format=float32le", "--channels=1", rateArg.c_str(), "--raw",
               "--latency-msec=20", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd);
    if (pid_ < 0)
        throw std::runtime_error("cannot start parec");
    // Wait until the recorder delivers, so nothing played after this is lost.
    for (int i = 0; i < 200; ++i) {
        std::ifstream probe(path_, std::ios::binary | std::ios::ate);
        if (probe.tellg() > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("parec recorded nothing");
}

MonitorRecording::~MonitorRecording()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty())
        std::remove(path_.c_str());
}

std::vector<float> MonitorRecording::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    std::vector<float> samples(size / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}
