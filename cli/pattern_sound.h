#pragma once

#include "app/sequence_worker.h"

#include <cstdint>
#include <string>
#include <vector>

// The whole sound of a click of "senden" with this panel, waits included, as
// the window's stream writes it: the sequence itself (PlayProgrammingSequence)
// played onto a stream that keeps its samples instead of sounding them.
// Signed 16-bit mono at the tones' rate, each tone's 8-bit samples widened
// as the server's stream widens them, a wait written as zeros.
std::vector<std::int16_t> PatternSound(const PanelState& panel);

// Writes the samples as a RIFF/WAVE file (PCM, 16-bit, mono, the tones'
// rate), whole or not at all: into a new file beside `path`, flushed to the
// disk, then linked in as `path` (or renamed over it when `replace`). An
// existing `path` is never touched unless `replace`. Empty on success, else
// why not (with the system's reason).
std::string WriteWaveFile(const std::string& path, const std::vector<std::int16_t>& samples, bool replace);
