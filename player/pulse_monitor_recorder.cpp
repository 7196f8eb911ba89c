#include "player/pulse_monitor_recorder.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

// A server that takes this long to accept a connection or answer a question
// does not answer; the send then goes on unchecked, as it would with no
// server to ask. The tool's own stream uses the same limit.
constexpr std::chrono::milliseconds AnswerTimeout{3000};
// What the server is asked to deliver at a time. A short fragment forces a
// PipeWire graph to a small block for every stream on it, the tool's own
// included, and makes holes under load; 100 ms leaves the graph as the
// tool's stream set it.
constexpr unsigned FragmentMs = 100;

struct LoopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamDeleter {
    void operator()(pa_stream* stream) const
    {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

struct SinkFound {
    bool exists = false;
    std::string monitor;
    pa_sample_spec format{};
    pa_channel_map channels{};
};

class PulseMonitorRecorder final : public MonitorRecorder {
public:
    // The loop is made here, so that Stop can wake it from the first moment.
    explicit PulseMonitorRecorder(std::string sink) : sink_(std::move(sink)), loop_(pa_mainloop_new()) {}

    void Stop() override
    {
        stopped_ = true;
        if (loop_)
            pa_mainloop_wakeup(loop_.get());
    }

    bool Open(std::string& reason) override
    {
        if (!loop_)
            return Refuse("out of memory", reason);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ondrix");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "ondrix");
        context_.reset(pa_context_new_with_proplist(pa_mainloop_get_api(loop_.get()), "Ondrix", props));
        pa_proplist_free(props);
        if (!context_)
            return Refuse("out of memory", reason);
        const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !RunUntil(deadline, [&] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }))
            return Refuse("no connection", reason);

        SinkFound sink;
        pa_operation* op = pa_context_get_sink_info_by_name(
            context_.get(), sink_.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* to) {
                auto& found = *static_cast<SinkFound*>(to);
                if (eol != 0 || !info)
                    return;
                found.exists = true;
                found.monitor = info->monitor_source_name ? info->monitor_source_name : "";
                found.format = info->sample_spec;
                found.channels = info->channel_map;
            },
            &sink);
        const bool answered =
            op && RunUntil(deadline, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (op)
            pa_operation_unref(op);
        if (!answered)
            return Refuse("no answer", reason);
        if (!sink.exists || sink.monitor.empty())
            return Refuse("no monitor", reason);

        // The output's own rate and channels: the server neither resamples
        // nor mixes down for the recording (a mixdown reads louder on
        // PipeWire), and the tool's stream is left as it is.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sink.format.rate, sink.format.channels};
        channels_ = sink.format.channels;
        rate_ = sink.format.rate;
        stream_.reset(pa_stream_new(context_.get(), "Prüfung des Tonmusters", &format, &sink.channels));
        if (!stream_)
            return Refuse("cannot create a recording stream", reason);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, &format));
        // Kept on this monitor: should the output go, the recording ends
        // rather than going on from another source.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_.get(), sink.monitor.c_str(), &attr, flags) < 0 ||
            !RunUntil(deadline, [&] { return pa_stream_get_state(stream_.get()) == PA_STREAM_READY; }))
            return Refuse("cannot record", reason);
        return true;
    }

    double Rate() const override { return rate_; }

    bool Read(std::vector<float>& out, int waitMs, std::string& reason) override
    {
        bool waited = false;
        for (;;) {
            if (stopped_)
                return Refuse("stopped", reason);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ||
                !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get())))
                return Refuse("recording stopped", reason);
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_.get(), &data, &bytes) < 0)
                return Refuse("recording stopped", reason);
            if (bytes > 0) {
                const std::size_t frames = bytes / (sizeof(float) * channels_);
                const std::size_t at = out.size();
                // A hole in the recording is kept as silence, so that later
                // times stay true.
                out.resize(at + frames, 0.0f);
                if (data) {
                    const auto* samples = static_cast<const float*>(data);
                    for (std::size_t i = 0; i < frames; ++i)
                        out[at + i] = samples[i * channels_];
                }
                pa_stream_drop(stream_.get());
                continue;
            }
            if (waited)
                return true;
            waited = true;
            if (pa_mainloop_prepare(loop_.get(), waitMs * 1000) < 0 || pa_mainloop_poll(loop_.get()) < 0 ||
                pa_mainloop_dispatch(loop_.get()) < 0)
                return Refuse("recording stopped", reason);
        }
    }

private:
    template <class Done>
    bool RunUntil(std::chrono::steady_clock::time_point deadline, Done done)
    {
        while (!done()) {
            if (stopped_)
                return false;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ||
                (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))))
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (pa_mainloop_prepare(loop_.get(), static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(loop_.get()) < 0 || pa_mainloop_dispatch(loop_.get()) < 0)
                return false;
        }
        return true;
    }

    bool Refuse(const std::string& what, std::string& reason) const
    {
        reason = "monitor of \"" + sink_ + "\": " + what;
        if (context_)
            reason += std::string(": ") + pa_strerror(pa_context_errno(context_.get()));
        return false;
    }

    const std::string sink_;
    std::unique_ptr<pa_mainloop, LoopDeleter> loop_;
    std::unique_ptr<pa_context, ContextDeleter> context_;
    std::unique_ptr<pa_stream, StreamDeleter> stream_;
    std::atomic<bool> stopped_{false};
    unsigned channels_ = 1;
    double rate_ = 0;
};

} // namespace

std::unique_ptr<MonitorRecorder> MakePulseMonitorRecorder(std::string sink)
{
    return std::make_unique<PulseMonitorRecorder>(std::move(sink));
}
