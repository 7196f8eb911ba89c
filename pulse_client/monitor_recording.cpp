#include "pulse_client/monitor_recording.h"

#include <cstdint>

namespace {

// What the server is asked to deliver at a time. A short fragment forces a
// PipeWire graph to a small block for every stream on it, the tool's own
// included, and makes holes under load; 100 ms leaves the graph as the
// tool's stream set it.
constexpr unsigned FragmentMs = 100;

} // namespace

pa_operation* FindSink(pa_context* context, const std::string& name, SinkFound& found)
{
    return pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* to) {
            auto& sink = *static_cast<SinkFound*>(to);
            if (eol != 0 || !info)
                return;
            sink.exists = true;
            sink.monitor = info->monitor_source_name ? info->monitor_source_name : "";
            sink.format = info->sample_spec;
            sink.channels = info->channel_map;
        },
        &found);
}

pa_operation* FindSource(pa_context* context, const std::string& name, SourceFound& found)
{
    return pa_context_get_source_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* to) {
            auto& source = *static_cast<SourceFound*>(to);
            if (eol != 0 || !info)
                return;
            source.exists = true;
            source.volume = info->volume;
            source.muted = info->mute != 0;
        },
        &found);
}

bool ConnectMonitorRecording(pa_stream* stream, const std::string& monitor)
{
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, pa_stream_get_sample_spec(stream)));
    // Kept on this monitor: should the output go, the recording ends with an
    // error rather than going on from another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    return pa_stream_connect_record(stream, monitor.c_str(), &attr, flags) >= 0;
}

long TakeRecorded(pa_stream* stream, unsigned channels, std::vector<float>& out)
{
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0)
        return -1;
    if (bytes == 0)
        return 0;
    const std::size_t frames = bytes / (sizeof(float) * channels);
    const std::size_t at = out.size();
    out.resize(at + frames, 0.0f);
    if (data) {
        const auto* samples = static_cast<const float*>(data);
        for (std::size_t i = 0; i < frames; ++i)
            out[at + i] = samples[i * channels];
    }
    pa_stream_drop(stream);
    return static_cast<long>(frames);
}
