#pragma once

#include "player/sound_output.h"
#include "player/wave_image.h"
#include "tone/message_box.h"
#include "tone/sleeper.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A virtual clock in milliseconds with a player and a sleeper that advance
// it, so a sequence of minutes runs at once and every step shows its time.
struct VirtualTimeline {
    struct Tone {
        std::int64_t startMs;
        std::int64_t lengthMs; // whole milliseconds of the image's samples
        std::vector<std::uint8_t> image;
    };
    struct Sleep {
        std::int64_t startMs;
        std::int32_t lengthMs;
    };

    std::int64_t nowMs = 0;
    std::vector<Tone> tones;
    std::vector<Sleep> sleeps;
    // Streams of a TimelineSoundOutput: when each was opened and when it was
    // finished (-1 while it is still open or when it was dropped unfinished).
    struct Stream {
        std::int64_t openedMs;
        std::int64_t finishedMs = -1;
        std::int32_t sampleRate;
        std::int32_t channels;
    };
    std::vector<Stream> streams;
};

class TimelinePlayer final : public SoundPlayer {
public:
    explicit TimelinePlayer(VirtualTimeline& timeline) : timeline_(timeline) {}

    // Throw this from the n-th tone on (0 = the first), as a sound output
    // that has gone away would.
    int failFromTone = -1;

    void PlayImage(std::span<const std::uint8_t> image) override
    {
        if (failFromTone >= 0 && static_cast<int>(timeline_.tones.size()) >= failFromTone)
            throw SoundOutputError("Sound output \"default\": cannot open: No such device");
        const WaveImageView wave = ParseWaveImage(image);
        const std::int64_t length = static_cast<std::int64_t>(wave.samples.size()) * 1000 / wave.sampleRate;
        timeline_.tones.push_back({timeline_.nowMs, length, {image.begin(), image.end()}});
        timeline_.nowMs += length;
    }

private:
    VirtualTimeline& timeline_;
};

class TimelineSleeper final : public Sleeper {
public:
    explicit TimelineSleeper(VirtualTimeline& timeline) : timeline_(timeline) {}

    void Sleep(std::int32_t milliseconds) override
    {
        timeline_.sleeps.push_back({timeline_.nowMs, milliseconds});
        timeline_.nowMs += milliseconds;
    }

private:
    VirtualTimeline& timeline_;
};

// A sound output whose streams play onto the virtual timeline: a tone is
// recorded as a tone, a silence as a sleep, so a sequence on one stream shows
// the same timeline as one through a player and a sleeper.
class TimelineSoundOutput final : public SoundOutput {
public:
    explicit TimelineSoundOutput(VirtualTimeline& timeline) : timeline_(timeline) {}

    // Throw SoundOutputError from the n-th tone on (0 = the first), as an
    // output that has gone away mid-sequence would.
    int failFromTone = -1;
    // Throw SoundOutputError at OpenStream, as when no output answers.
    bool failOpen = false;
    // Runs before every call on a stream (tone, silence, finish), on the
    // calling thread: a test can Abort or look at the state from here.
    std::function<void()> beforeEachCall;
    // Streams have a monitor that hears what they play, as full-scale
    // float samples at the stream's rate; `heard` may change it first (a
    // hole, another program's tone), given the samples and where they start.
    bool withMonitor = false;
    std::function<void(std::vector<float>& samples, std::size_t at)> heard;
    // Finish throws SoundOutputError once the stream has played out, as when
    // the server goes while the stream closes.
    bool failAtClose = false;
    // The monitor's recording fails once this many samples were read.
    std::size_t monitorFailsAfter = static_cast<std::size_t>(-1);

    std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) override
    {
        ThrowIfAborted();
        if (failOpen)
            throw SoundOutputError("Keine Tonausgabe gefunden.\nfake: cannot open");
        timeline_.streams.push_back({timeline_.nowMs, -1, sampleRate, channels});
        return std::make_unique<Stream>(*this, timeline_.streams.size() - 1, sampleRate);
    }

    void Abort() override { aborted_ = true; }

private:
    // What a stream's monitor hears, shared with its recorder's thread.
    struct Monitor {
        std::mutex mutex;
        std::condition_variable grew;
        std::vector<float> samples;
        std::size_t taken = 0; // by the recorder
        double rate = 0;
    };

    class Recorder final : public MonitorRecorder {
    public:
        Recorder(std::shared_ptr<Monitor> monitor, std::size_t failsAfter)
            : monitor_(std::move(monitor)), failsAfter_(failsAfter)
        {
        }
        bool Open(std::string&) override { return true; }
        void Stop() override {}
        double Rate() const override { return monitor_->rate; }
        bool Read(std::vector<float>& out, int waitMs, std::string& reason) override
        {
            if (read_ >= failsAfter_) {
                reason = "fake: recording stopped";
                return false;
            }
            std::unique_lock lock(monitor_->mutex);
            monitor_->grew.wait_for(lock, std::chrono::milliseconds(waitMs),
                                    [&] { return monitor_->samples.size() > read_; });
            // Never past the point of failure, however late this read comes:
            // a reader that falls behind must not hear more than was recorded.
            const std::size_t end = std::min(monitor_->samples.size(), failsAfter_);
            out.insert(out.end(), monitor_->samples.begin() + static_cast<std::ptrdiff_t>(read_),
                       monitor_->samples.begin() + static_cast<std::ptrdiff_t>(end));
            read_ = end;
            monitor_->taken = end;
            monitor_->grew.notify_all();
            return true;
        }

    private:
        std::shared_ptr<Monitor> monitor_;
        const std::size_t failsAfter_;
        std::size_t read_ = 0;
    };

    class Stream final : public SoundStream {
    public:
        Stream(TimelineSoundOutput& output, std::size_t index, std::int32_t rate)
            : output_(output), index_(index), monitor_(std::make_shared<Monitor>())
        {
            monitor_->rate = rate;
        }

        std::unique_ptr<MonitorRecorder> RecordMonitor() override
        {
            if (!output_.withMonitor)
                return nullptr;
            return std::make_unique<Recorder>(monitor_, output_.monitorFailsAfter);
        }

        void PlayImage(std::span<const std::uint8_t> image) override
        {
            output_.BeforeCall();
            VirtualTimeline& timeline = output_.timeline_;
            if (output_.failFromTone >= 0 && static_cast<int>(timeline.tones.size()) >= output_.failFromTone)
                throw SoundOutputError("Die Tonausgabe ist verschwunden.\nfake: No such device");
            const WaveImageView wave = ParseWaveImage(image);
            const std::int64_t length = static_cast<std::int64_t>(wave.samples.size()) * 1000 / wave.sampleRate;
            timeline.tones.push_back({timeline.nowMs, length, {image.begin(), image.end()}});
            timeline.nowMs += length;
            std::vector<float> sound;
            for (std::size_t i = 0; i < wave.samples.size(); i += wave.channels)
                sound.push_back(static_cast<float>(wave.samples[i] - 128) / 128.0f);
            Hear(std::move(sound));
        }

        void PlaySilence(std::int32_t milliseconds) override
        {
            output_.BeforeCall();
            VirtualTimeline& timeline = output_.timeline_;
            timeline.sleeps.push_back({timeline.nowMs, milliseconds});
            timeline.nowMs += milliseconds;
            Hear(std::vector<float>(static_cast<std::size_t>(milliseconds * monitor_->rate / 1000), 0.0f));
        }

        void Finish() override
        {
            output_.BeforeCall();
            output_.timeline_.streams[index_].finishedMs = output_.timeline_.nowMs;
            // The output goes on playing silence after the stream.
            Hear(std::vector<float>(static_cast<std::size_t>(monitor_->rate), 0.0f));
            if (output_.failAtClose) {
                // Once the monitor's recording has taken in the last tone.
                std::unique_lock lock(monitor_->mutex);
                monitor_->grew.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return monitor_->taken >= monitor_->samples.size(); });
                throw SoundOutputError("Der Soundserver ist während der Wiedergabe verschwunden.\nfake: gone");
            }
        }

    private:
        void Hear(std::vector<float> sound)
        {
            if (!output_.withMonitor)
                return;
            std::lock_guard lock(monitor_->mutex);
            if (output_.heard)
                output_.heard(sound, monitor_->samples.size());
            monitor_->samples.insert(monitor_->samples.end(), sound.begin(), sound.end());
            monitor_->grew.notify_all();
        }

        TimelineSoundOutput& output_;
        std::size_t index_;
        std::shared_ptr<Monitor> monitor_;
    };

    void BeforeCall()
    {
        if (beforeEachCall)
            beforeEachCall();
        ThrowIfAborted();
    }

    void ThrowIfAborted() const
    {
        if (aborted_)
            throw SoundOutputAborted();
    }

    VirtualTimeline& timeline_;
    std::atomic<bool> aborted_{false};
};

class RecordingMessageBox final : public MessageBox {
public:
    std::vector<std::string> shown;
    void Show(const std::string& text) override { shown.push_back(text); }
};
