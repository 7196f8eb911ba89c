#include "listener/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// What the server is asked to deliver at a time. Short fragments force a
// PipeWire graph to a small quantum, which changes what is being measured
// and makes holes under load; 100 ms leaves the graph as the player set it.
constexpr unsigned FragmentMs = 100;
// The rate used when the output reports one the decoder is not built for.
constexpr unsigned FallbackRate = 48000;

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
    bool done = false;
    bool exists = false;
    std::string monitor;
    unsigned rate = 0;
};

class MonitorCapture : public Capture {
public:
    MonitorCapture(const std::string& output, unsigned rate, std::string& noServer)
        : loop_(pa_mainloop_new()), output_(output)
    {
        if (!loop_)
            throw std::runtime_error("sound server: out of memory");
        context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "ondrix-listen"));
        if (!context_)
            throw std::runtime_error("sound server: out of memory");
        // Never start a server as a side effect of listening.
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !RunUntil([&] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; })) {
            noServer = pa_strerror(pa_context_errno(context_.get()));
            return;
        }
        connected_ = true;

        if (output_.empty()) {
            output_ = DefaultOutput();
            if (output_.empty())
                throw std::runtime_error("the sound server has no default output");
        }
        const SinkFound sink = FindSink(output_);
        if (!sink.exists)
            throw std::runtime_error("the sound server has no output named \"" + output_ +
                                     "\" (pactl list short sinks lists them)");
        rate_ = rate ? rate : (sink.rate >= 8000 && sink.rate <= 192000 ? sink.rate : FallbackRate);

        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, rate_, 1};
        stream_.reset(pa_stream_new(context_.get(), "tone pattern listener", &sampleFormat, nullptr));
        if (!stream_)
            Fail("cannot create a recording stream");
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, &sampleFormat));
        // Not moved elsewhere when the output goes away: the recording ends
        // with an error rather than going on from another source.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_.get(), sink.monitor.c_str(), &attr, flags) < 0 ||
            !RunUntil([&] { return StreamState() == PA_STREAM_READY; }))
            Fail("cannot record");
    }

    bool Connected() const { return connected_; }
    unsigned Rate() const override { return rate_; }
    std::string Name() const override { return "monitor of output \"" + output_ + "\""; }

    void Read(std::size_t frames, std::vector<float>& out) override
    {
        // What has arrived already; the server is waited for only while
        // nothing has, and once, so that a signal or --seconds is seen in time.
        bool waited = false;
        std::size_t got = 0;
        while (got < frames) {
            if (!PA_STREAM_IS_GOOD(StreamState()))
                Fail("recording stopped");
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_.get(), &data, &bytes) < 0)
                Fail("recording stopped");
            if (bytes == 0) {
                if (got > 0 || waited)
                    return;
                waited = true;
                if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0)
                    Fail("recording stopped");
                continue;
            }
            const std::size_t n = bytes / sizeof(float);
            const std::size_t at = out.size();
            out.resize(at + n, 0.0f); // a hole (no data) is kept as silence, so later times stay true
            if (data)
                std::memcpy(out.data() + at, data, n * sizeof(float));
            got += n;
            pa_stream_drop(stream_.get());
        }
    }

private:
    template <class Done>
    bool RunUntil(Done done)
    {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ||
                (stream_ && !PA_STREAM_IS_GOOD(StreamState())))
                return false;
            if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0)
                return false;
        }
        return true;
    }

    pa_stream_state_t StreamState() const { return pa_stream_get_state(stream_.get()); }

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error(Name() + ": " + what + ": " + pa_strerror(pa_context_errno(context_.get())));
    }

    void Wait(pa_operation* operation)
    {
        if (!operation)
            throw std::runtime_error(std::string("sound server: ") + pa_strerror(pa_context_errno(context_.get())));
        const bool ok = RunUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        if (!ok)
            throw std::runtime_error(std::string("sound server: ") + pa_strerror(pa_context_errno(context_.get())));
    }

    std::string DefaultOutput()
    {
        std::string name;
        Wait(pa_context_get_server_info(
            context_.get(),
            [](pa_context*, const pa_server_info* info, void* to) {
                if (info && info->default_sink_name)
                    *static_cast<std::string*>(to) = info->default_sink_name;
            },
            &name));
        return name;
    }

    SinkFound FindSink(const std::string& name)
    {
        SinkFound found;
        Wait(pa_context_get_sink_info_by_name(
            context_.get(), name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* to) {
                auto& f = *static_cast<SinkFound*>(to);
                if (eol != 0 || !info)
                    return;
                f.exists = true;
                f.monitor = info->monitor_source_name ? info->monitor_source_name : "";
                f.rate = info->sample_spec.rate;
            },
            &found));
        if (found.exists && found.monitor.empty())
            throw std::runtime_error("output \"" + name + "\" has no monitor");
        return found;
    }

    std::unique_ptr<pa_mainloop, LoopDeleter> loop_;
    std::unique_ptr<pa_context, ContextDeleter> context_;
    std::unique_ptr<pa_stream, StreamDeleter> stream_;
    std::string output_;
    unsigned rate_ = 0;
    bool connected_ = false;
};

} // namespace

std::unique_ptr<Capture> OpenMonitorCapture(const std::string& output, unsigned rate, std::string& noServer)
{
    auto capture = std::make_unique<MonitorCapture>(output, rate, noServer);
    if (!capture->Connected())
        return nullptr;
    return capture;
}
