#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <string>
#include <vector>

// Recording what an output plays, from its monitor: the checker of every
// send and the listener's live capture both hear the output so.

// An output (sink) as the server describes it.
struct SinkFound {
    bool exists = false;
    std::string monitor; // the name of its monitor source, if it has one
    pa_sample_spec format{};
    pa_channel_map channels{};
};

// Asks the server for the output `name`; `found` is filled in once the
// operation is done. Null when it could not be asked.
pa_operation* FindSink(pa_context* context, const std::string& name, SinkFound& found);

// A source (a monitor) as the server describes it: its own volume and mute.
struct SourceFound {
    bool exists = false;
    pa_cvolume volume{};
    bool muted = false;
};

// Asks the server for the source `name`; `found` is filled in once the
// operation is done. Null when it could not be asked.
pa_operation* FindSource(pa_context* context, const std::string& name, SourceFound& found);

// Connects `stream` (of 32-bit float samples) to the monitor source
// `monitor`. False when the server refused at once.
bool ConnectMonitorRecording(pa_stream* stream, const std::string& monitor);

// Appends what the stream holds now, once: channel 0 of each frame of
// `channels`, full scale -1..1; a hole in the recording as silence, so that
// later times stay true. The number of samples appended (0: nothing there
// yet), or -1 once the recording has failed.
long TakeRecorded(pa_stream* stream, unsigned channels, std::vector<float>& out);
