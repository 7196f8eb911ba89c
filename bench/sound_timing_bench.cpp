// Timing of the tool's sound as the device hears it, at the monitor of a
// sound server's null sink. Run inside tests/with-pulse.sh or
// tests/with-pipewire.sh (bench/run.sh does both). Plays with the tool's own
// output (OpenSoundOutput, one stream per sequence) and prints figures.
//
//   sound_timing_bench pattern [--runs R] [--load] [--extra]
//       R times the "60dB" attenuation pattern, each on a stream of its
//       own: gap excess over 400 ms (median, worst), tone length error,
//       what is left after each tone's end (clicks), holes, errors.
//   sound_timing_bench status [--load]
//       the whole sequence of a "60dB" click, with the status line timed
//       against the sound heard live at the monitor: how far it leads.
//
//   sound_timing_bench check [--runs R] [--load] [--witness] [--stall MS]
//       R short sends checked at the monitor: how long after the output has
//       played the last tone the verdict is in, the CPU the check costs
//       (against the same sends unchecked), and false alarms.
//       --witness  two more recordings of the monitor beside the check's,
//                  by ways of their own (parec; on PipeWire also pw-record,
//                  which reaches the graph without pipewire-pulse), and how
//                  far the check's recording fell behind the clock: per
//                  send, whether a hole the check found was at the output
//                  or in its recording alone
//       --stall MS the server's pulse process stopped for MS ms in the
//                  middle of the first tone of every send
//
//   --load   keep every core busy with a process of its own meanwhile
//   --extra  one more busy process on top
#include "check/checked_output.h"
#include "listener/capture.h"
#include "listener/pattern_decoder.h"
#include "listener/pulse_capture.h"
#include "listener/tone_detector.h"
#include "player/sound_output_choice.h"
#include "tone/message_box.h"
#include "tone/play_sine_tone.h"
#include "tone/programming_sequence.h"
#include "tone/sequence_stream.h"
#include "tone/tone_image.h"

#include "listener/wav_reader.h"

#include "support/sound_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t HeldLevel = 65000;
constexpr float SilentBelow = 1.0f / 128;

class PrintedMessages final : public MessageBox {
public:
    void Show(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

std::vector<pid_t> StartLoad(long processes)
{
    std::vector<pid_t> busy;
    for (long i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;)
                x = x + 1;
        }
        if (pid > 0)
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
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double WorstByMagnitude(const std::vector<double>& v)
{
    double worst = 0;
    for (double x : v)
        if (std::fabs(x) > std::fabs(worst))
            worst = x;
    return worst;
}

// The loudest sample from `fromMs` after each tone's end to `fromMs` before
// the next tone (or the recording's end).
float LoudestAfterTones(const std::vector<float>& samples, const std::vector<ToneDetector::Segment>& tones,
                        unsigned rate, double fromMs)
{
    const auto settle = static_cast<std::int64_t>(std::ceil(fromMs * rate / 1000.0));
    float loudest = 0;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const std::int64_t to = i + 1 < tones.size() ? tones[i + 1].start : static_cast<std::int64_t>(samples.size());
        for (auto n = tones[i].end + settle; n < to - settle; ++n)
            loudest = std::max(loudest, std::fabs(samples[static_cast<std::size_t>(n)]));
    }
    return loudest;
}

int RunPatterns(int runs, const std::string& loadName)
{
    const std::vector<double> nominal = [] {
        std::vector<double> n{AttenuationLeadMs};
        n.insert(n.end(), 8, PulseMs);
        n.push_back(ClosingMs);
        return n;
    }();
    std::vector<double> excess, error;
    float loudestFrom01 = 0, loudestFrom1 = 0;
    int holes = 0, errors = 0, decodedSteps = 0;
    const unsigned rate = SinkRate();
    for (int run = 0; run < runs; ++run) {
        auto output = OpenSoundOutput("", HeldLevel);
        PrintedMessages messages;
        MonitorRecording recording(rate);
        try {
            SequenceStream stream(*output);
            ToneOutput tones{stream, messages};
            SendPulsePattern(tones, stream, AttenuationLeadMs, 8);
            stream.Finish();
        } catch (const SoundOutputError& e) {
            ++errors;
            std::fprintf(stderr, "run %d: %s\n", run + 1, e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<float> samples = recording.Stop();

        PatternDecoder decoder(rate);
        std::vector<DecodedPattern> patterns = decoder.Push(samples);
        for (auto& p : decoder.Finish())
            patterns.push_back(std::move(p));
        const std::vector<ToneDetector::Segment> heard = FindTones(samples, rate);
        // A hole splits a tone in two, or the listener notes a dropout.
        bool hole = heard.size() != nominal.size();
        for (const DecodedPattern& p : patterns)
            for (const std::string& a : p.anomalies)
                if (a.find("dropout") != std::string::npos || a.find("split") != std::string::npos)
                    hole = true;
        holes += hole ? 1 : 0;
        if (patterns.size() == 1 && patterns[0].step == 7)
            ++decodedSteps;
        else
            for (const DecodedPattern& p : patterns)
                for (const std::string& a : p.anomalies)
                    std::fprintf(stderr, "run %d: %s\n", run + 1, a.c_str());

        for (std::size_t i = 0; i < heard.size(); ++i) {
            if (!hole && i < nominal.size())
                error.push_back(static_cast<double>(heard[i].end - heard[i].start) * 1000.0 / rate - nominal[i]);
            if (!hole && i + 1 < heard.size())
                excess.push_back(static_cast<double>(heard[i + 1].start - heard[i].end) * 1000.0 / rate - GapMs);
        }
        loudestFrom01 = std::max(loudestFrom01, LoudestAfterTones(samples, heard, rate, 0.1));
        loudestFrom1 = std::max(loudestFrom1, LoudestAfterTones(samples, heard, rate, 1.0));
    }
    std::printf("%-10s sink %5u Hz  %-10s runs %2d  step read %2d  holes %d  errors %d | gap excess ms: median %+6.2f "
                "worst %+6.2f (%zu gaps) | tone error ms: median %+6.2f worst %+6.2f | after tone end, loudest: "
                "from 0.1 ms %.4f (%s), from 1 ms %.4f (%s)\n",
                TestServerKind().c_str(), rate, loadName.c_str(), runs, decodedSteps, holes, errors, Median(excess),
                WorstByMagnitude(excess), excess.size(), Median(error), WorstByMagnitude(error), loudestFrom01,
                loudestFrom01 < SilentBelow ? "silent" : "NOT silent", loudestFrom1,
                loudestFrom1 < SilentBelow ? "silent" : "NOT silent");
    std::fflush(stdout);
    return 0; // figures, not a verdict
}

// Notes when each status is shown, and when the pattern ended ("fertig").
class TimedPanel final : public ProgrammingPanel {
public:
    void ShowStatus(const std::string& text) override { shown.emplace_back(text, Clock::now()); }
    void PatternEnded() override { shown.emplace_back("fertig", Clock::now()); }

    std::vector<std::pair<std::string, Clock::time_point>> shown;
};

// Reads the monitor live and notes when each stretch of samples arrived, so
// a sample's index maps to the moment it reached the listener.
class LiveMonitor {
public:
    LiveMonitor()
    {
        std::string noServer;
        capture_ = OpenMonitorCapture("", 0, noServer);
        if (!capture_)
            throw std::runtime_error("no server: " + noServer);
        reader_ = std::thread([this] {
            std::vector<float> chunk;
            while (!stop_) {
                chunk.clear();
                capture_->Read(256, chunk);
                const Clock::time_point at = Clock::now();
                std::lock_guard guard(mutex_);
                samples_.insert(samples_.end(), chunk.begin(), chunk.end());
                arrivals_.emplace_back(static_cast<std::int64_t>(samples_.size()), at);
            }
        });
    }
    ~LiveMonitor()
    {
        stop_ = true;
        reader_.join();
    }
    unsigned Rate() const { return capture_->Rate(); }
    std::vector<float> Samples()
    {
        std::lock_guard guard(mutex_);
        return samples_;
    }
    // When sample `index` reached the listener: the arrival of the read
    // that brought it, less the samples that came after it in that read.
    Clock::time_point HeardAt(std::int64_t index)
    {
        std::lock_guard guard(mutex_);
        for (const auto& [end, at] : arrivals_)
            if (end > index)
                return at - std::chrono::microseconds((end - index) * 1'000'000 / Rate());
        return Clock::time_point{};
    }

private:
    std::unique_ptr<Capture> capture_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<std::int64_t, Clock::time_point>> arrivals_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int RunStatus(const std::string& loadName)
{
    TimedPanel panel;
    auto output = OpenSoundOutput("", HeldLevel);
    LiveMonitor monitor;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const PanelState state{true, false, {false, false, false, false, false, false, true}, {}};
    PlayProgrammingSequence(state, panel, *output);
    const Clock::time_point finished = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<float> samples = monitor.Samples();
    const std::vector<ToneDetector::Segment> tones = FindTones(samples, monitor.Rate());
    if (tones.size() != 10 || panel.shown.size() != 3) {
        std::printf("status: %zu tones heard, %zu statuses shown; no figures\n", tones.size(), panel.shown.size());
        return 1;
    }
    // "programmiere Dämpfung..." is shown as the lead tone is written;
    // "fertig" as the closing tone's last sample is written.
    const double leadsOnset = Ms(monitor.HeardAt(tones.front().start) - panel.shown[1].second);
    const double leadsEnd = Ms(monitor.HeardAt(tones.back().end) - panel.shown[2].second);
    const double finishAfterEnd = Ms(finished - monitor.HeardAt(tones.back().end));
    std::printf("%-10s %-10s status \"%s\" leads the first tone by %.0f ms; \"%s\" leads the last tone's end by "
                "%.0f ms; the sequence returns %.0f ms after that end is heard (recorder reads arrive every 100 ms)\n",
                TestServerKind().c_str(), loadName.c_str(), panel.shown[1].first.c_str(), leadsOnset,
                panel.shown[2].first.c_str(), leadsEnd, finishAfterEnd);
    return 0;
}

} // namespace

// How far a recording falls behind the clock: the lag of what has arrived
// against the time since its first samples. Delivery comes in blocks, so the
// lag swings by a block; its floor stays put while nothing is lost, and
// rises by what a recording lost without a sign.
class ClockedRecorder final : public MonitorRecorder {
public:
    explicit ClockedRecorder(std::unique_ptr<MonitorRecorder> recorder, double& shortfallMs)
        : recorder_(std::move(recorder)), shortfallMs_(shortfallMs)
    {
        shortfallMs_ = 0;
    }
    ~ClockedRecorder() override
    {
        // The floor over the last second against the floor before it.
        double before = INFINITY, last = INFINITY;
        if (!lags_.empty()) {
            const double end = lags_.back().first;
            for (const auto& [at, lag] : lags_)
                (at < end - 1.0 ? before : last) = std::min(at < end - 1.0 ? before : last, lag);
        }
        shortfallMs_ = std::isfinite(before) && std::isfinite(last) ? (last - before) * 1000 : 0;
    }
    bool Open(std::string& reason) override { return recorder_->Open(reason); }
    double Rate() const override { return recorder_->Rate(); }
    void Stop() override { recorder_->Stop(); }
    bool Read(std::vector<float>& out, int waitMs, std::string& reason) override
    {
        const std::size_t before = out.size();
        const bool ok = recorder_->Read(out, waitMs, reason);
        if (out.size() > before) {
            const auto now = Clock::now();
            if (frames_ == 0)
                first_ = now;
            frames_ += out.size() - before;
            const double at = std::chrono::duration<double>(now - first_).count();
            lags_.emplace_back(at, at - static_cast<double>(frames_) / recorder_->Rate());
        }
        return ok;
    }

private:
    std::unique_ptr<MonitorRecorder> recorder_;
    double& shortfallMs_;
    Clock::time_point first_;
    std::size_t frames_ = 0;
    std::vector<std::pair<double, double>> lags_; // seconds since the first samples, lag in seconds
};

// Records the test sink's monitor with pw-record, over PipeWire's own
// protocol, so a late pipewire-pulse cannot touch it.
class NativeRecording {
public:
    explicit NativeRecording(unsigned rate) : rate_(rate)
    {
        char name[] = "/tmp/ondrix-native-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("cannot make a recording file");
        close(fd);
        path_ = std::string(name) + ".wav";
        std::rename(name, path_.c_str());
        const std::string rateArg = std::to_string(rate);
        pid_ = fork();
        if (pid_ == 0) {
            execlp("pw-record", "pw-record", "--target", TestSink, "-P", "{ stream.capture.sink = true }",
                   "--rate", rateArg.c_str(), "--channels", "1", "--format", "f32", "--latency", "100ms",
                   path_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until it delivers more than a header.
        for (int i = 0; i < 500; ++i) {
            std::ifstream probe(path_, std::ios::binary | std::ios::ate);
            if (probe.tellg() > 4096)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("pw-record recorded nothing");
    }
    ~NativeRecording()
    {
        Stop();
        std::remove(path_.c_str());
    }
    std::vector<float> Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::vector<float> samples;
        std::ifstream in(path_, std::ios::binary);
        try {
            WavReader reader(in);
            while (reader.Read(65536, samples)) {
            }
        } catch (const WavError&) {
        }
        return samples;
    }
    unsigned Rate() const { return rate_; }

private:
    unsigned rate_;
    std::string path_;
    pid_t pid_ = -1;
};

// What a witness heard: each tone's length and the silence before it, in ms.
std::string Heard(const std::vector<float>& samples, unsigned rate)
{
    const auto tones = FindTones(samples, rate);
    const auto ms = [rate](std::int64_t frames) { return std::to_string(std::lround(static_cast<double>(frames) * 1000 / rate)); };
    std::string said;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        if (i > 0)
            said += " (" + ms(tones[i].start - tones[i - 1].end) + ") ";
        said += ms(tones[i].end - tones[i].start);
    }
    return said.empty() ? "no tone" : said;
}

// The lines of PipeWire's log that report a graph cycle run without a
// client's block; empty on PulseAudio.
std::size_t SlowCycles()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || TestServerKind() != "pipewire")
        return 0;
    std::ifstream log(std::string(runtime) + "/../pipewire.log");
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("client too slow") != std::string::npos)
            ++count;
    return count;
}

// Notes when the output reports a stream heard to its end.
class TimedOutput final : public SoundOutput {
public:
    explicit TimedOutput(SoundOutput& output) : output_(output) {}
    std::unique_ptr<SoundStream> OpenStream(std::int32_t rate, std::int32_t channels) override
    {
        auto stream = std::make_unique<Stream>(output_.OpenStream(rate, channels), heardEnd);
        stream->shortfallMs_ = shortfallMs;
        return stream;
    }
    void Abort() override { output_.Abort(); }
    Clock::time_point heardEnd;
    // Where a recording of the monitor made through it says how far it fell
    // behind the clock; none when null.
    double* shortfallMs = nullptr;

private:
    class Stream final : public SoundStream {
    public:
        Stream(std::unique_ptr<SoundStream> stream, Clock::time_point& heardEnd)
            : stream_(std::move(stream)), heardEnd_(heardEnd)
        {
        }
        void PlayImage(std::span<const std::uint8_t> image) override { stream_->PlayImage(image); }
        void PlaySilence(std::int32_t ms) override { stream_->PlaySilence(ms); }
        void Finish() override
        {
            stream_->Finish();
            heardEnd_ = Clock::now();
        }
        std::unique_ptr<MonitorRecorder> RecordMonitor() override
        {
            auto recorder = stream_->RecordMonitor();
            if (recorder && shortfallMs_)
                return std::make_unique<ClockedRecorder>(std::move(recorder), *shortfallMs_);
            return recorder;
        }
        double* shortfallMs_ = nullptr;

    private:
        std::unique_ptr<SoundStream> stream_;
        Clock::time_point& heardEnd_;
    };
    SoundOutput& output_;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One short pattern: a pause, a 2 s tone, a pulse and a closing tone.
void WriteShortPattern(SoundOutput& output, const std::function<void()>& patternEnded)
{
    auto stream = output.OpenStream(11025, 1);
    const auto tone = [](std::int32_t ms) { return BuildSineToneImage(2000, ms, 127); };
    stream->PlaySilence(600);
    stream->PlayImage(tone(2000));
    stream->PlaySilence(400);
    stream->PlayImage(tone(1000));
    stream->PlaySilence(400);
    stream->PlayImage(tone(1000));
    if (patternEnded)
        patternEnded();
    stream->Finish();
}

int RunChecks(int runs, const std::string& loadName, bool witness, int stallMs)
{
    const unsigned rate = SinkRate();
    const bool native = witness && TestServerKind() == "pipewire";
    auto output = OpenSoundOutput("", HeldLevel);
    TimedOutput timed(*output);

    // The same sends unchecked, for the CPU they cost without the check.
    constexpr int PlainRuns = 3;
    double plainCpu = 0, plainWall = 0;
    for (int i = 0; i < PlainRuns; ++i) {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        WriteShortPattern(timed, nullptr);
        plainCpu += CpuSeconds() - cpu;
        plainWall += std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::vector<double> verdictMs, heardMs;
    double checkedCpu = 0, checkedWall = 0;
    int falseAlarms = 0, unchecked = 0;
    for (int i = 0; i < runs; ++i) {
        CheckedOutput checked(timed, HeldToneAmplitude(HeldLevel));
        std::mutex mutex;
        std::optional<Clock::time_point> heard;
        checked.SetProgress([&] {
            if (checked.Pattern(0) == PatternCheck::Heard) {
                std::lock_guard lock(mutex);
                if (!heard)
                    heard = Clock::now();
            }
        });
        double shortfallMs = 0;
        timed.shortfallMs = witness ? &shortfallMs : nullptr;
        std::optional<MonitorRecording> parec;
        std::optional<NativeRecording> pwRecord;
        if (witness)
            parec.emplace(rate);
        if (native)
            pwRecord.emplace(rate);
        const std::size_t slowBefore = SlowCycles();
        std::thread stall;
        if (stallMs > 0)
            stall = std::thread([stallMs, server = ServerPulsePid()] {
                // The first tone sounds from about 0.6 s to 2.6 s after the stream opens.
                std::this_thread::sleep_for(std::chrono::milliseconds(1600));
                kill(server, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
                kill(server, SIGCONT);
            });
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        std::string error;
        try {
            WriteShortPattern(checked, [&] { checked.EndPattern(); });
        } catch (const SoundOutputError& e) {
            error = e.what();
            error = error.substr(0, error.find('\n'));
        }
        const auto verdict = Clock::now();
        if (stall.joinable())
            stall.join();
        if (witness) {
            const PatternCheck state = checked.Pattern(0);
            std::printf("  run %d: check: %s; parec: %s", i + 1,
                        !error.empty() ? error.c_str()
                        : state == PatternCheck::Heard ? "heard"
                                                       : ("unchecked: " + checked.UncheckedReason()).c_str(),
                        Heard(parec->Stop(), rate).c_str());
            if (pwRecord)
                std::printf("; pw-record: %s", Heard(pwRecord->Stop(), rate).c_str());
            std::printf("; the check's recording fell behind the clock by %.0f ms; %zu slow cycles in the "
                        "server's log\n",
                        shortfallMs, SlowCycles() - slowBefore);
        }
        checkedCpu += CpuSeconds() - cpu;
        checkedWall += std::chrono::duration<double>(verdict - start).count();
        const PatternCheck state = checked.Pattern(0);
        if (!error.empty() || state == PatternCheck::Failed) {
            ++falseAlarms;
            // A fault the server reports too ("client too slow!" in PipeWire's
            // log) is a real hole; the figure counts both, the log tells them apart.
            if (!witness)
                std::printf("  run %d: fault: %s\n", i + 1, error.c_str());
        } else if (state != PatternCheck::Heard) {
            ++unchecked;
            if (!witness)
                std::printf("  run %d: unchecked: %s\n", i + 1, checked.UncheckedReason().c_str());
        }
        // A fault ends the send before the output has played it out: no
        // verdict delay to measure.
        if (!error.empty())
            continue;
        verdictMs.push_back(std::chrono::duration<double, std::milli>(verdict - timed.heardEnd).count());
        std::lock_guard lock(mutex);
        if (heard)
            heardMs.push_back(std::chrono::duration<double, std::milli>(*heard - timed.heardEnd).count());
    }
    const double share = (checkedCpu / checkedWall - plainCpu / plainWall) * 100;
    std::printf("%s, %s: %d checked sends: %d faults found, %d unchecked; verdict after the output played the "
                "last tone: median %.0f ms, worst %.0f ms (pattern heard: median %.0f ms, worst %.0f ms); "
                "CPU of the check: %.1f %% of one core (%.1f %% checked, %.1f %% unchecked)\n",
                TestServerKind().c_str(), loadName.c_str(), runs, falseAlarms, unchecked, Median(verdictMs),
                verdictMs.empty() ? NAN : *std::max_element(verdictMs.begin(), verdictMs.end()), Median(heardMs),
                heardMs.empty() ? NAN : *std::max_element(heardMs.begin(), heardMs.end()), share,
                checkedCpu / checkedWall * 100, plainCpu / plainWall * 100);
    // With a stall, faults are what is measured.
    return falseAlarms == 0 || stallMs > 0 ? 0 : 1;
}

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "pattern";
    int runs = 1, stallMs = 0;
    bool load = false, extra = false, witness = false, remap = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--remap"))
            remap = true;
        else if (!std::strcmp(argv[i], "--load"))
            load = true;
        else if (!std::strcmp(argv[i], "--extra"))
            extra = true;
        else if (!std::strcmp(argv[i], "--witness"))
            witness = true;
        else if (!std::strcmp(argv[i], "--stall") && i + 1 < argc)
            stallMs = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s pattern|status|check [--runs R] [--load] [--extra] [--witness] [--stall MS] [--remap]\n", argv[0]);
            return 2;
        }
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const long busy = (load ? cores : 0) + (extra ? 1 : 0);
    const std::string loadName = busy == 0 ? "idle" : std::to_string(busy) + " busy";
    const std::vector<pid_t> loadPids = StartLoad(busy);
    int result = 2;
    try {
        // --remap: the default a remapped output over a device output of
        // its own, which the check hears instead.
        if (remap) {
            ServerCtl("add-sink bench_device");
            RunCommand("pactl load-module module-remap-sink sink_name=bench_remap master=bench_device");
            if (!Until([] { return RunCommand("LC_ALL=C pactl list short sinks").find("bench_remap") != std::string::npos; }))
                throw std::runtime_error("no remapped output");
            SetDefaultSink("bench_remap");
            if (!Until([] { return DefaultSinkName() == "bench_remap"; }))
                throw std::runtime_error("the remapped output did not become the default");
            std::printf("on a remapped output over its device:\n");
        }
        result = mode == "status" ? RunStatus(loadName)
                 : mode == "check" ? RunChecks(runs, loadName, witness, stallMs)
                                   : RunPatterns(runs, loadName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    StopLoad(loadPids);
    return result;
}
