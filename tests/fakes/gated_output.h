#pragma once

#include "player/sound_output.h"
#include "player/wave_image.h"

#include "fakes/virtual_timeline.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A sound output on a virtual clock whose tones and silences pass a gate
// the test holds or opens, so that the window can be looked at while its
// sequence is under way. Open, a sequence of minutes passes at once.
class GatedOutput final : public SoundOutput {
public:
    // Tones from this one on (0 = the first) fail, as on an output that has
    // gone away.
    int failFromTone = -1;
    // Streams have a monitor whose recording connects to a server that
    // never answers, and has no deadline of its own: only its Stop ends it.
    bool recorderNeverConnects = false;
    // Abort does not release a tone or silence held at the gate: a wait
    // that does not wake on the abort.
    bool abortIgnoredAtGate = false;

    void Hold()
    {
        std::lock_guard lock(mutex_);
        passes_ = 0;
    }
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            passes_ = INT_MAX;
        }
        changed_.notify_all();
    }
    // Waits until a tone or silence stands at the held gate.
    bool WaitAtGate()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ > 0; });
    }
    VirtualTimeline Timeline()
    {
        std::lock_guard lock(mutex_);
        return timeline_;
    }
    int Aborts()
    {
        std::lock_guard lock(mutex_);
        return aborts_;
    }

    std::unique_ptr<SoundStream> OpenStream(std::int32_t, std::int32_t) override
    {
        std::lock_guard lock(mutex_);
        if (aborts_ > 0)
            throw SoundOutputAborted();
        return std::make_unique<Stream>(*this);
    }
    void Abort() override
    {
        {
            std::lock_guard lock(mutex_);
            ++aborts_;
        }
        changed_.notify_all();
    }

private:
    class NeverConnecting final : public MonitorRecorder {
    public:
        bool Open(std::string& reason) override
        {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stop_; });
            reason = "fake: stopped";
            return false;
        }
        double Rate() const override { return 11025; }
        bool Read(std::vector<float>&, int, std::string&) override { return false; }
        void Stop() override
        {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            stopped_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable stopped_;
        bool stop_ = false;
    };

    class Stream final : public SoundStream {
    public:
        explicit Stream(GatedOutput& output) : output_(output) {}
        std::unique_ptr<MonitorRecorder> RecordMonitor() override
        {
            if (!output_.recorderNeverConnects)
                return nullptr;
            return std::make_unique<NeverConnecting>();
        }
        void PlayImage(std::span<const std::uint8_t> image) override
        {
            const WaveImageView wave = ParseWaveImage(image);
            output_.Pass(static_cast<std::int64_t>(wave.samples.size()) * 1000 / wave.sampleRate, true);
        }
        void PlaySilence(std::int32_t milliseconds) override { output_.Pass(milliseconds, false); }
        void Finish() override { output_.Pass(0, false); }

    private:
        GatedOutput& output_;
    };

    void Pass(std::int64_t lengthMs, bool tone)
    {
        std::unique_lock lock(mutex_);
        if (tone && failFromTone >= 0 && static_cast<int>(timeline_.tones.size()) >= failFromTone)
            throw SoundOutputError("Sound output \"default\": cannot open: No such device");
        if (lengthMs > 0) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return passes_ > 0 || (aborts_ > 0 && !abortIgnoredAtGate); });
            --waiting_;
        }
        if (aborts_ > 0)
            throw SoundOutputAborted();
        if (lengthMs == 0)
            return;
        if (passes_ != INT_MAX)
            --passes_;
        if (tone)
            timeline_.tones.push_back({timeline_.nowMs, lengthMs, {}});
        else
            timeline_.sleeps.push_back({timeline_.nowMs, static_cast<std::int32_t>(lengthMs)});
        timeline_.nowMs += lengthMs;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int passes_ = INT_MAX;
    int waiting_ = 0;
    int aborts_ = 0;
    VirtualTimeline timeline_;
};
