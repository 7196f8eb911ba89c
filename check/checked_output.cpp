#include "check/checked_output.h"

#include "check/recording_clock.h"
#include "check/send_judge.h"
#include "player/monitor_recorder.h"
#include "player/pcm_samples.h"
#include "player/wave_image.h"
#include "tone/programming_sequence.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A read of the recording waits this long at most, so that the checker's
// thread sees a stop in time.
constexpr int ReadWaitMs = 50;
// After the stream's Finish, everything written has passed the output; the
// recording brings it within its 100 ms fragments. The check may add at
// most one second after the last tone before it gives its verdict with what
// it has.
constexpr auto VerdictDeadline = std::chrono::milliseconds(1000);
// Silences are written in pieces of this length, so a failed check stops
// the send within it rather than after a 5.5 s pause. 200 ms is a whole
// number of frames at every rate that is a multiple of 5 Hz.
constexpr std::int32_t SilencePieceMs = 200;

// The tone image's peak: the pattern's amplitude around the middle of
// 8-bit samples.
constexpr double ImagePeak = PatternAmplitude / 128.0;
constexpr double FullVolume = 65536.0;

} // namespace

double HeldToneAmplitude(std::uint32_t level)
{
    const double volume = std::pow(static_cast<double>(level) / FullVolume, 3);
    return ImagePeak * volume * volume;
}

struct CheckedOutput::Check {
    Check(double streamRate, double toneAmplitude, std::function<void()> progress)
        : toneAmplitude(toneAmplitude), progress(std::move(progress))
    {
        judges.emplace_back(streamRate, toneAmplitude);
        heardAt.resize(1);
    }

    void Notify()
    {
        changed.notify_all();
        if (progress)
            progress();
    }

    // A fault already found stands: a recording that fails after it does
    // not make the send unchecked.
    void GiveUp(UncheckedCause cause, const std::string& why)
    {
        {
            std::lock_guard lock(mutex);
            GiveUpLocked(cause, why);
        }
        Notify();
    }
    void GiveUpLocked(UncheckedCause cause, const std::string& why)
    {
        if (unchecked.empty() && !Failed()) {
            unchecked = why;
            uncheckedCause = cause;
        }
    }

    // What every device output heard, with the mutex held: a send is heard
    // once each of them heard it, and fails when one heard it wrong.
    bool Failed() const
    {
        return std::any_of(judges.begin(), judges.end(), [](const SendJudge& j) { return j.Failed(); });
    }
    const SendJudge& FailedJudge() const
    {
        for (const SendJudge& j : judges)
            if (j.Failed())
                return j;
        return judges.front();
    }
    std::size_t FailedEar() const { return static_cast<std::size_t>(&FailedJudge() - judges.data()); }
    bool AllTonesHeard() const
    {
        return std::all_of(judges.begin(), judges.end(), [](const SendJudge& j) { return j.AllTonesHeard(); });
    }
    bool Recording() const
    {
        return std::all_of(judges.begin(), judges.end(), [](const SendJudge& j) { return j.Recording(); });
    }
    std::size_t PatternsHeard() const
    {
        std::size_t heard = judges.front().PatternsHeard();
        for (const SendJudge& j : judges)
            heard = std::min(heard, j.PatternsHeard());
        return heard;
    }
    std::size_t PatternsAnnounced() const { return judges.front().PatternsAnnounced(); }
    // Gives up with the first judge's reason that cannot judge on.
    void GiveUpIfUnjudgedLocked()
    {
        for (const SendJudge& j : judges)
            if (!j.Unjudged().empty())
                return GiveUpLocked(j.UnjudgedCause(), j.Unjudged());
    }
    template <typename Each>
    void ForEach(Each each)
    {
        for (SendJudge& j : judges)
            each(j);
    }

    const double toneAmplitude;
    mutable std::mutex mutex;
    std::condition_variable changed;
    // One per device output heard, guarded by mutex: the first from the
    // stream's start; one for each further device, copied from the first
    // when its recording finds them (the writer's tones so far included).
    std::vector<SendJudge> judges;
    std::vector<std::string> heardAt; // guarded by mutex: the device output of each judge, where it is not the stream's
    std::string unchecked;     // guarded by mutex: why no check is made
    UncheckedCause uncheckedCause = UncheckedCause::NoRecording; // guarded by mutex, once unchecked is set
    bool judged = false;       // guarded by mutex: the verdict is in
    std::atomic<bool> stop{false};
    // The further devices' recordings and their threads, guarded by mutex;
    // joined by the stream once its first recording's thread has ended.
    std::vector<std::unique_ptr<MonitorRecorder>> moreRecordings;
    std::vector<std::thread> moreThreads;
    const std::function<void()> progress;
};

namespace {

using Check = CheckedOutput::Check;

std::string Details(const SendFault& fault)
{
    std::string details;
    for (const auto& line : fault.figures)
        details += line + "\n";
    return details;
}

class CheckedStream final : public SoundStream {
public:
    CheckedStream(std::unique_ptr<SoundStream> stream, std::shared_ptr<Check> check, std::int32_t sampleRate,
                  std::atomic<bool>& aborted)
        : stream_(std::move(stream)), check_(std::move(check)), rate_(sampleRate), aborted_(aborted)
    {
        recording_ = stream_->RecordMonitor();
        if (!recording_) {
            check_->GiveUp(UncheckedCause::NoRecording, "no monitor");
            return;
        }
        thread_ = std::thread(&CheckedStream::Listen, check_, recording_.get(), std::size_t{0});
    }

    ~CheckedStream() override
    {
        // Also a recording still connecting to a server that does not
        // answer: a stopped send waits for nothing.
        check_->stop = true;
        if (recording_)
            recording_->Stop();
        if (thread_.joinable())
            thread_.join();
        // The first recording's thread starts the others: none comes after it.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(check_->mutex);
            for (const auto& recording : check_->moreRecordings)
                recording->Stop();
            threads.swap(check_->moreThreads);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    void PlayImage(std::span<const std::uint8_t> image) override
    {
        const WaveImageView wave = ParseWaveImage(image);
        {
            std::lock_guard lock(check_->mutex);
            if (wave.channels > 0)
                check_->ForEach([&](SendJudge& j) {
                    j.ExpectTone(static_cast<std::int64_t>(SampleCount(wave) / wave.channels));
                });
        }
        ThrowIfNotHeard();
        stream_->PlayImage(image);
        ThrowIfNotHeard();
    }

    void PlaySilence(std::int32_t milliseconds) override
    {
        const std::int32_t piece = rate_ % 5 == 0 ? SilencePieceMs : milliseconds;
        do {
            const std::int32_t ms = std::min(piece, milliseconds);
            {
                std::lock_guard lock(check_->mutex);
                check_->ForEach([&](SendJudge& j) { j.ExpectSilence(static_cast<std::int64_t>(ms) * rate_ / 1000); });
            }
            stream_->PlaySilence(ms);
            ThrowIfNotHeard();
            milliseconds -= ms;
        } while (milliseconds > 0);
    }

    void Finish() override
    {
        try {
            stream_->Finish();
        } catch (const SoundOutputError&) {
            // Once the monitor has heard every pattern whole, its "fertig"
            // may already show; what fails after the last tone (the server
            // going while the stream closes) changes nothing the device heard.
            // The recording may still be taking in the last tone: the judge
            // is given the verdict's time to hear it.
            std::unique_lock lock(check_->mutex);
            const Check& judge = *check_;
            const auto heardWhole = [&] {
                return judge.AllTonesHeard() && judge.PatternsAnnounced() > 0 &&
                       judge.PatternsHeard() == judge.PatternsAnnounced();
            };
            check_->changed.wait_for(lock, VerdictDeadline, [&] {
                return aborted_ || judge.Failed() || !check_->unchecked.empty() || heardWhole();
            });
            if (!heardWhole())
                throw;
        }
        {
            std::unique_lock lock(check_->mutex);
            check_->changed.wait_for(lock, VerdictDeadline, [&] {
                return aborted_ || check_->Failed() || !check_->unchecked.empty() || check_->AllTonesHeard();
            });
            // What was not heard by now was not played: the judges close
            // with what they have.
            if (!check_->Recording())
                check_->GiveUpLocked(UncheckedCause::NoRecording, "the recording did not start in time");
            if (check_->unchecked.empty())
                check_->ForEach([](SendJudge& j) { j.Finish(); });
            check_->GiveUpIfUnjudgedLocked();
            check_->judged = true;
        }
        check_->stop = true;
        check_->Notify();
        if (aborted_)
            throw SoundOutputAborted();
        ThrowIfNotHeard();
    }

private:
    // Records one device output into judge `ear`; the first also starts
    // the recordings of the further devices it finds.
    static void Listen(std::shared_ptr<Check> check, MonitorRecorder* recording, std::size_t ear)
    {
        std::string reason;
        if (!recording->Open(reason)) {
            if (!check->stop)
                check->GiveUp(recording->DeviceNotFound() ? UncheckedCause::DeviceNotFound
                                                          : UncheckedCause::NoRecording,
                              reason);
            return;
        }
        if (ear == 0)
            ListenFurther(check, recording->TakeFurtherDevices());
        // The monitor's own settings are the user's: a muted monitor hears
        // nothing of what the output plays, and its volume is allowed for.
        const MonitorRecorder::Level monitor = recording->MonitorLevel();
        if (monitor.muted) {
            check->GiveUp(UncheckedCause::MonitorMuted, "the output's monitor is muted");
            return;
        }
        // Every output the sound passes after the stream's own is held at
        // the level the output is: the tone reaches the device that much
        // lower.
        const double perOutput = std::sqrt(check->toneAmplitude / ImagePeak);
        const double pathGain = std::pow(perOutput, static_cast<double>(recording->OutputsBefore()));
        bool judgeable = true;
        {
            std::lock_guard lock(check->mutex);
            if (recording->OutputsBefore() > 0)
                check->heardAt[ear] = recording->RecordedOutput();
            check->judges[ear].StartRecording(recording->Rate(), monitor.gain * pathGain);
            const SendJudge& judge = check->judges[ear];
            if (!judge.Unjudged().empty()) {
                check->GiveUpLocked(judge.UnjudgedCause(), judge.Unjudged());
                judgeable = false;
            }
        }
        if (!judgeable) {
            check->Notify();
            return;
        }
        std::vector<float> samples;
        RecordingClock clock(recording->Rate());
        const auto start = std::chrono::steady_clock::now();
        while (!check->stop) {
            samples.clear();
            if (!recording->Read(samples, ReadWaitMs, reason)) {
                if (!check->stop)
                    check->GiveUp(UncheckedCause::RecordingBroke, reason);
                return;
            }
            if (samples.empty())
                continue;
            clock.Arrived(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                          samples.size());
            {
                std::lock_guard lock(check->mutex);
                if (check->judged || !check->unchecked.empty())
                    return;
                SendJudge& judge = check->judges[ear];
                judge.RecordingLost(clock.LostMs());
                judge.Push(samples);
                if (judge.StartedLate())
                    check->GiveUpLocked(UncheckedCause::RecordingLate, "the recording began inside the first tone");
                if (!judge.Unjudged().empty())
                    check->GiveUpLocked(judge.UnjudgedCause(), judge.Unjudged());
            }
            check->Notify();
        }
    }

    // A judge for each further device, copied from the first before its
    // recording starts: what was written so far is expected there too.
    static void ListenFurther(const std::shared_ptr<Check>& check,
                              std::vector<std::unique_ptr<MonitorRecorder>> recordings)
    {
        std::lock_guard lock(check->mutex);
        check->heardAt.resize(check->judges.size());
        for (auto& recording : recordings) {
            if (check->stop)
                return;
            const std::size_t ear = check->judges.size();
            check->judges.push_back(check->judges.front());
            check->heardAt.emplace_back();
            MonitorRecorder* recorder = recording.get();
            check->moreRecordings.push_back(std::move(recording));
            check->moreThreads.emplace_back(&CheckedStream::Listen, check, recorder, ear);
        }
    }

    void ThrowIfNotHeard() const
    {
        std::lock_guard lock(check_->mutex);
        if (!check_->Failed())
            return;
        const SendFault& fault = *check_->FailedJudge().Fault();
        std::string details = Details(fault);
        if (const std::size_t ear = check_->FailedEar(); ear < check_->heardAt.size() && !check_->heardAt[ear].empty())
            details = "Gehört am Ausgang \"" + check_->heardAt[ear] + "\", den die Tonausgabe speist\n" + details;
        throw SendNotHeard("Die Tonausgabe hat das Muster nicht so gespielt, wie es gesendet wurde: " +
                               fault.summary +
                               ".\nDas Interface hält jetzt womöglich eine falsche Einstellung. Bitte erneut senden.",
                           details);
    }

    std::unique_ptr<SoundStream> stream_;
    std::shared_ptr<Check> check_;
    const std::int32_t rate_;
    std::atomic<bool>& aborted_;
    std::unique_ptr<MonitorRecorder> recording_;
    std::thread thread_;
};

} // namespace

CheckedOutput::CheckedOutput(SoundOutput& output, double toneAmplitude)
    : output_(output), toneAmplitude_(toneAmplitude)
{
}

CheckedOutput::~CheckedOutput() = default;

std::unique_ptr<SoundStream> CheckedOutput::OpenStream(std::int32_t sampleRate, std::int32_t channels)
{
    auto stream = output_.OpenStream(sampleRate, channels);
    auto check = std::make_shared<Check>(sampleRate, toneAmplitude_, progress_);
    {
        std::lock_guard lock(mutex_);
        current_ = check;
    }
    return std::make_unique<CheckedStream>(std::move(stream), check, sampleRate, aborted_);
}

std::shared_ptr<CheckedOutput::Check> CheckedOutput::Current() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

void CheckedOutput::Abort()
{
    aborted_ = true;
    output_.Abort();
    if (auto check = Current()) {
        std::lock_guard lock(check->mutex);
        check->changed.notify_all();
    }
}

void CheckedOutput::SetProgress(std::function<void()> progress)
{
    progress_ = std::move(progress);
}

void CheckedOutput::EndPattern()
{
    const auto check = Current();
    if (!check)
        return;
    {
        std::lock_guard lock(check->mutex);
        check->ForEach([](SendJudge& j) { j.EndPattern(); });
    }
    check->Notify();
}

PatternCheck CheckedOutput::Pattern(std::size_t index) const
{
    const auto check = Current();
    if (!check)
        return PatternCheck::Unchecked;
    std::lock_guard lock(check->mutex);
    if (check->Failed())
        return PatternCheck::Failed;
    if (index < check->PatternsHeard())
        return PatternCheck::Heard;
    return check->unchecked.empty() ? PatternCheck::Pending : PatternCheck::Unchecked;
}

std::optional<UncheckedCause> CheckedOutput::WhyUnchecked() const
{
    const auto check = Current();
    if (!check)
        return UncheckedCause::NoRecording;
    std::lock_guard lock(check->mutex);
    if (check->unchecked.empty())
        return std::nullopt;
    return check->uncheckedCause;
}

std::string CheckedOutput::UncheckedReason() const
{
    const auto check = Current();
    if (!check)
        return "no stream";
    std::lock_guard lock(check->mutex);
    return check->unchecked;
}

std::vector<DecodedPattern> CheckedOutput::HeardPatterns() const
{
    const auto check = Current();
    if (!check)
        return {};
    std::lock_guard lock(check->mutex);
    // As the device that heard it wrong heard it, else as the first.
    return check->FailedJudge().Decoded();
}
