#include "player/pulse_monitor_recorder.h"

#include "pulse_client/loop_waits.h"
#include "pulse_client/monitor_recording.h"
#include "pulse_client/pulse_handles.h"
#include "pulse_client/server_outputs.h"
#include "pulse_client/tool_stream.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace {

// A server that takes this long to accept a connection or answer a question
// does not answer; the send then goes on unchecked, as it would with no
// server to ask.
constexpr std::chrono::milliseconds AnswerTimeout{3000};

class PulseMonitorRecorder final : public MonitorRecorder {
public:
    // The loop is made here, so that Stop can wake it from the first moment.
    // `outputsBefore`: for a device found on the path of another output,
    // which it records as it is; none: the path from `sink` is followed.
    explicit PulseMonitorRecorder(std::string sink, std::optional<std::size_t> outputsBefore = std::nullopt)
        : sink_(std::move(sink)), recorded_(sink_), outputsBefore_(outputsBefore.value_or(0)),
          follow_(!outputsBefore), loop_(pa_mainloop_new())
    {
    }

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
        const ProplistHandle props = ToolClientProperties();
        context_.reset(pa_context_new_with_proplist(pa_mainloop_get_api(loop_.get()), "Ondrix", props.get()));
        if (!context_)
            return Refuse("out of memory", reason);
        const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !RunUntil(deadline, [&] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }))
            return Refuse("no connection", reason);

        if (follow_ && !FollowPath(deadline, reason))
            return false;

        SinkFound sink;
        const OperationHandle op(FindSink(context_.get(), recorded_, sink));
        if (!op || !RunUntil(deadline, [&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; }))
            return Refuse("no answer", reason);
        if (!sink.exists || sink.monitor.empty())
            return Refuse("no monitor", reason);
        SourceFound monitor;
        const OperationHandle sourceOp(FindSource(context_.get(), sink.monitor, monitor));
        if (!sourceOp ||
            !RunUntil(deadline, [&] { return pa_operation_get_state(sourceOp.get()) != PA_OPERATION_RUNNING; }))
            return Refuse("no answer", reason);
        if (!monitor.exists)
            return Refuse("no monitor", reason);
        // Channel 0 is the one recorded (TakeRecorded).
        level_.muted = monitor.muted;
        if (monitor.volume.channels > 0)
            level_.gain = pa_sw_volume_to_linear(monitor.volume.values[0]);

        // The output's own rate and channels: the server neither resamples
        // nor mixes down for the recording (a mixdown reads louder on
        // PipeWire), and the tool's stream is left as it is.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sink.format.rate, sink.format.channels};
        channels_ = sink.format.channels;
        rate_ = sink.format.rate;
        stream_.reset(pa_stream_new(context_.get(), "Prüfung des Tonmusters", &format, &sink.channels));
        if (!stream_)
            return Refuse("cannot create a recording stream", reason);
        if (!ConnectMonitorRecording(stream_.get(), sink.monitor) ||
            !RunUntil(deadline, [&] { return pa_stream_get_state(stream_.get()) == PA_STREAM_READY; }))
            return Refuse("cannot record", reason);
        if (!SetFullLevel(deadline))
            return Refuse("cannot set the recording's level", reason);
        return true;
    }

    double Rate() const override { return rate_; }
    Level MonitorLevel() const override { return level_; }
    std::string RecordedOutput() const override { return recorded_; }
    std::size_t OutputsBefore() const override { return outputsBefore_; }
    std::vector<std::unique_ptr<MonitorRecorder>> TakeFurtherDevices() override { return std::move(further_); }
    bool DeviceNotFound() const override { return deviceNotFound_; }

    bool Read(std::vector<float>& out, int waitMs, std::string& reason) override
    {
        // What has arrived already; the server is waited for only while
        // nothing has, and once: the checker stamps each read with the time
        // it returns.
        bool waited = false, took = false;
        for (;;) {
            if (stopped_)
                return Refuse("stopped", reason);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ||
                !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get())))
                return Refuse("recording stopped", reason);
            const long taken = TakeRecorded(stream_.get(), channels_, out);
            if (taken < 0)
                return Refuse("recording stopped", reason);
            if (taken > 0) {
                took = true;
                continue;
            }
            if (took || waited)
                return true;
            waited = true;
            if (!RunLoopOnce(loop_.get(), waitMs * 1000))
                return Refuse("recording stopped", reason);
        }
    }

private:
    // What the device hears is what plays at the end of the output's path:
    // the first device output is recorded here, the others by recorders of
    // their own. Asked on this connection, so it is the picture the server
    // has as the recording begins.
    bool FollowPath(std::chrono::steady_clock::time_point deadline, std::string& reason)
    {
        OutputGraph graph;
        const OperationHandle sinks(ListPathSinks(context_.get(), graph));
        const OperationHandle streams(ListFilterStreams(context_.get(), graph));
        if (!sinks || !streams || !RunUntil(deadline, [&] {
                return pa_operation_get_state(sinks.get()) != PA_OPERATION_RUNNING &&
                       pa_operation_get_state(streams.get()) != PA_OPERATION_RUNNING;
            }))
            return Refuse("no answer", reason);
        const OutputPath path = graph.Follow(sink_);
        if (!path.unfollowed.empty() || path.devices.empty()) {
            deviceNotFound_ = true;
            reason = "the device output behind \"" + sink_ + "\" cannot be found: " +
                     (path.unfollowed.empty() ? std::string("no device output") : path.unfollowed);
            return false;
        }
        recorded_ = path.devices.front().name;
        outputsBefore_ = path.devices.front().depth;
        for (std::size_t k = 1; k < path.devices.size(); ++k)
            further_.push_back(std::make_unique<PulseMonitorRecorder>(path.devices[k].name, path.devices[k].depth));
        return true;
    }

    // The recording's own level, full with mute off: a level the server
    // remembers for this application's recordings, or one another program
    // set, would scale what is heard and make the tones' level look wrong.
    bool SetFullLevel(std::chrono::steady_clock::time_point deadline)
    {
        pa_cvolume full;
        pa_cvolume_set(&full, channels_, PA_VOLUME_NORM);
        const std::uint32_t index = pa_stream_get_index(stream_.get());
        int volumeSet = -1, unmuted = -1;
        const auto done = [](pa_context*, int success, void* to) { *static_cast<int*>(to) = success; };
        const OperationHandle volume(
            pa_context_set_source_output_volume(context_.get(), index, &full, done, &volumeSet));
        const OperationHandle mute(pa_context_set_source_output_mute(context_.get(), index, 0, done, &unmuted));
        const bool answered = volume && mute && RunUntil(deadline, [&] { return volumeSet >= 0 && unmuted >= 0; });
        return answered && volumeSet == 1 && unmuted == 1;
    }

    template <class Done>
    bool RunUntil(std::chrono::steady_clock::time_point deadline, Done done)
    {
        // A stop ends every wait at once: a close must not sit out the
        // deadline of a server that does not answer.
        const bool held = RunLoopUntil(loop_.get(), context_.get(), stream_.get(), deadline,
                                       [&] { return stopped_ || done(); });
        return held && !stopped_;
    }

    bool Refuse(const std::string& what, std::string& reason) const
    {
        reason = "monitor of \"" + recorded_ + "\": " + what;
        if (context_)
            reason += std::string(": ") + pa_strerror(pa_context_errno(context_.get()));
        return false;
    }

    const std::string sink_;
    std::string recorded_; // the output whose monitor is recorded
    std::size_t outputsBefore_;
    const bool follow_;
    std::vector<std::unique_ptr<MonitorRecorder>> further_;
    MainLoopHandle loop_;
    ContextHandle context_;
    StreamHandle stream_;
    std::atomic<bool> stopped_{false};
    bool deviceNotFound_ = false;
    unsigned channels_ = 1;
    double rate_ = 0;
    Level level_;
};

} // namespace

std::unique_ptr<MonitorRecorder> MakePulseMonitorRecorder(std::string sink)
{
    return std::make_unique<PulseMonitorRecorder>(std::move(sink));
}
