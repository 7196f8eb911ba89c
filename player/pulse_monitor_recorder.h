#pragma once

#include "player/monitor_recorder.h"

#include <memory>
#include <string>

// Records the monitor of the sound server's output `sink` (a sink's name),
// over a connection of its own.
std::unique_ptr<MonitorRecorder> MakePulseMonitorRecorder(std::string sink);
