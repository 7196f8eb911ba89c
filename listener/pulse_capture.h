#pragma once

#include "listener/capture.h"

#include <memory>
#include <string>

// Records the monitor of an output of a PulseAudio or PipeWire sound server
// (PipeWire through pipewire-pulse): what the output plays, as a device on
// it hears it.
//
// `output` is the output's (sink's) name, or empty for the server's default
// output; `rate` 0 records at the output's own rate. Returns nullptr, with
// the reason in `noServer`, when no server answers. Throws
// std::runtime_error when one answers but the output cannot be recorded.
std::unique_ptr<Capture> OpenMonitorCapture(const std::string& output, unsigned rate, std::string& noServer);
