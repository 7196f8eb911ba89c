/*
 * Turns a sound server's playback into mono float samples by recording an output's monitor.
 * Everything runs on the calling thread: the main loop advances only inside the waits here, so
 * callbacks fire during those calls and need no locks. Construction goes in a fixed order, from
 * connecting through choosing and looking up the output to starting the stream, and each step
 * needs the one before. An unanswering server is reported by text and a null result, while later
 * failures throw.
 */
#include "listener/pulse_capture.h"

#include "pulse_client/loop_waits.h"
#include "pulse_client/monitor_recording.h"
#include "pulse_client/pulse_handles.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>
#include <string>

namespace {

// The rate used when the output reports one the decoder is not built for.
constexpr unsigned FallbackRate = 48000;

class MonitorCapture : public Capture {
public:
    // Leaves the object without a stream when the connection fails. Connected() must be checked
    // before Read, which works on stream_.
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
            // The empty name is replaced by the real one before the lookup, so later messages name
            // the output actually recorded.
            output_ = DefaultOutput();
            if (output_.empty())
                throw std::runtime_error("the sound server has no default output");
        }
        const SinkFound sink = FindOutput(output_);
        if (!sink.exists)
            throw std::runtime_error("the sound server has no output named \"" + output_ +
                                     "\" (pactl list short sinks lists them)");
        const unsigned sinkRate = sink.format.rate;
        // A rate asked for is taken as it is. With rate 0, a sink at 44100 is recorded at 44100,
        // while one at 384000 lies outside 8000 to 192000 and gives 48000.
        rate_ = rate ? rate : (sinkRate >= 8000 && sinkRate <= 192000 ? sinkRate : FallbackRate);

        // With one channel a frame is a single float; the server converts the rate and mixes the
        // channels down.
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, rate_, 1};
        stream_.reset(pa_stream_new(context_.get(), "tone pattern listener", &sampleFormat, nullptr));
        if (!stream_)
            Fail("cannot create a recording stream");
        if (!ConnectMonitorRecording(stream_.get(), sink.monitor) ||
            !RunUntil([&] { return StreamState() == PA_STREAM_READY; }))
            Fail("cannot record");
    }

    bool Connected() const { return connected_; }
    unsigned Rate() const override { return rate_; }

    void Read(std::size_t frames, std::vector<float>& out) override
    {
        // What has arrived already; the server is waited for only while
        // nothing has, and once, so that a signal or --seconds is seen in time.
        bool waited = false;
        std::size_t got = 0;
        while (got < frames) {
            if (!PA_STREAM_IS_GOOD(StreamState()))
                Fail("recording stopped");
            // The count still wanted is not passed on, so `out` can grow by more than `frames`:
            // pieces of 300 would answer a request for 480 with 600.
            const long taken = TakeRecorded(stream_.get(), 1, out);
            if (taken < 0)
                Fail("recording stopped");
            if (taken == 0) {
                // Returning with nothing appended is not the end of the recording. The caller
                // simply asks again.
                if (got > 0 || waited)
                    return;
                waited = true;
                if (!RunLoopOnce(loop_.get(), -1))
                    Fail("recording stopped");
                continue;
            }
            got += static_cast<std::size_t>(taken);
        }
    }

private:
    // What is recorded, for messages.
    std::string Name() const { return "monitor of output \"" + output_ + "\""; }

    // No deadline: ondrix-listen is a command the user watches and ends,
    // and no window waits on it.
    template <class Done>
    bool RunUntil(Done done)
    {
        // stream_ is still null while the constructor connects and runs its queries.
        return RunLoopUntil(loop_.get(), context_.get(), stream_.get(), std::nullopt, done);
    }

    pa_stream_state_t StreamState() const { return pa_stream_get_state(stream_.get()); }

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error(Name() + ": " + what + ": " + pa_strerror(pa_context_errno(context_.get())));
    }

    // Takes over the operation and blocks until it has left the running state. Callers give their
    // callbacks pointers to local variables, which stay alive because of this wait. A cancelled
    // operation also counts as finished, so results need a default that means nothing was found.
    void Wait(pa_operation* started)
    {
        const OperationHandle operation(started);
        if (!operation)
            throw std::runtime_error(std::string("sound server: ") + pa_strerror(pa_context_errno(context_.get())));
        const bool ok = RunUntil([&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; });
        if (!ok)
            throw std::runtime_error(std::string("sound server: ") + pa_strerror(pa_context_errno(context_.get())));
    }

    std::string DefaultOutput()
    {
        std::string name;
        Wait(pa_context_get_server_info(
            context_.get(),
            [](pa_context*, const pa_server_info* info, void* to) {
                // Runs inside Wait. A failed query passes a null info and leaves the name empty,
                // which the constructor reports as no default output.
                if (info && info->default_sink_name)
                    *static_cast<std::string*>(to) = info->default_sink_name;
            },
            &name));
        return name;
    }

    SinkFound FindOutput(const std::string& name)
    {
        SinkFound found;
        Wait(FindSink(context_.get(), name, found));
        if (found.exists && found.monitor.empty())
            throw std::runtime_error("output \"" + name + "\" has no monitor");
        return found;
    }

    // Destroyed in reverse order: the stream goes before its context, and the context before the
    // loop whose API it uses.
    MainLoopHandle loop_;
    ContextHandle context_;
    StreamHandle stream_;
    std::string output_;
    unsigned rate_ = 0;
    bool connected_ = false;
};

} // namespace

std::unique_ptr<Capture> OpenMonitorCapture(const std::string& output, unsigned rate, std::string& noServer)
{
    auto capture = std::make_unique<MonitorCapture>(output, rate, noServer);
    // Only the failed connection gets here unconnected, with `noServer` already filled in; other
    // failures have left the constructor as exceptions.
    if (!capture->Connected())
        return nullptr;
    return capture;
}
