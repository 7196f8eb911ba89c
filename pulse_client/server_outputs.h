#pragma once

#include "pulse_client/output_path.h"

#include <pulse/pulseaudio.h>

#include <optional>

// What a server's sink and playback stream say of the path to the device
// (OutputGraph), from their descriptions.
OutputGraph::Sink PathSinkOf(const pa_sink_info& info);
// The stream's place in a filter's link group; none for a stream that is
// no filter's.
std::optional<OutputGraph::FilterStream> FilterStreamOf(const pa_sink_input_info& info);

// Asks the server for every sink, then every playback stream, into
// `graph`; each operation is done once its state is no longer running.
// Null where it could not be asked.
pa_operation* ListPathSinks(pa_context* context, OutputGraph& graph);
pa_operation* ListFilterStreams(pa_context* context, OutputGraph& graph);
