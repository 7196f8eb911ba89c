#pragma once

#include "player/monitor_recorder.h"

#include <memory>
#include <string>

// Records what the sound server's output `sink` (a sink's name) plays, over
// a connection of its own: its monitor, or where it passes its sound on (a
// filter, a combined output), the monitors of the device outputs at the end
// of that path. A path that cannot be followed fails Open with the reason.
std::unique_ptr<MonitorRecorder> MakePulseMonitorRecorder(std::string sink);
