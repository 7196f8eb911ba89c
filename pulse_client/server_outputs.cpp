/*
 * Turns the server's descriptions of sinks and playback streams into OutputGraph entries, keyed by
 * the server's index. The two list calls only start a request: callbacks fill the graph later, so
 * it must outlive the operation.
 */
#include "pulse_client/server_outputs.h"

#include <string>

namespace {

std::string Property(const pa_proplist* properties, const char* key)
{
    // A key that is absent or holds no text reads as empty, the same as an empty value.
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

} // namespace

OutputGraph::Sink PathSinkOf(const pa_sink_info& info)
{
    OutputGraph::Sink sink;
    sink.name = info.name ? info.name : "";
    const std::string master = Property(info.proplist, PA_PROP_DEVICE_MASTER_DEVICE);
    if (!master.empty())
        sink.named.push_back(master);
    for (const std::string& device : SplitNames(Property(info.proplist, "combine.slaves")))
        sink.named.push_back(device);
    sink.linkGroup = Property(info.proplist, "node.link-group");
    // Naming another device is enough: a sink with only a master device set passes on, whatever
    // its class.
    sink.passesOn = Property(info.proplist, PA_PROP_DEVICE_CLASS) == "filter" ||
                    Property(info.proplist, "node.virtual") == "true" || !sink.named.empty();
    return sink;
}

std::optional<OutputGraph::FilterStream> FilterStreamOf(const pa_sink_input_info& info)
{
    const std::string group = Property(info.proplist, "node.link-group");
    // A group alone is not enough: a stream not connected to a sink gives no link to follow.
    if (group.empty() || info.sink == PA_INVALID_INDEX)
        return std::nullopt;
    return OutputGraph::FilterStream{group, info.sink};
}

pa_operation* ListPathSinks(pa_context* context, OutputGraph& graph)
{
    return pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* to) {
            // The closing call has a nonzero eol, negative on failure; entries are added or
            // replaced here, never removed.
            if (eol == 0 && info)
                static_cast<OutputGraph*>(to)->sinks[info->index] = PathSinkOf(*info);
        },
        &graph);
}

pa_operation* ListFilterStreams(pa_context* context, OutputGraph& graph)
{
    return pa_context_get_sink_input_info_list(
        context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* to) {
            if (eol != 0 || !info)
                return;
            if (const auto stream = FilterStreamOf(*info))
                static_cast<OutputGraph*>(to)->streams[info->index] = *stream;
        },
        &graph);
}
