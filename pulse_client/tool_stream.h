#pragma once

#include "pulse_client/pulse_handles.h"

// The tool as it names itself to the server on each of its connections:
// its name, icon and application id.
ProplistHandle ToolClientProperties();

// How the tool's own playback stream is told apart on a sound server: it
// carries the tool's process id. The player marks its stream so; the
// server's mixer takes the stream so marked as the line whose level the
// guard holds, and leaves other programs' streams alone.
void MarkAsToolStream(pa_proplist* props);
bool IsToolStream(const pa_proplist* props);
