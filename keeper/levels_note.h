#pragma once

#include "guard/output_level_guard.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The saved levels of outputs as text: what the window tells its keeper and
// what the note on disk holds.
//
//   ondrix-levels 1
//   output 2 30000 20000 server:speakers
//   end
//
// One "output" line per output: the channel count, a level per channel
// (decimal, 0 .. 2^31-1) and the output's name, the rest of the line.
std::string FormatLevels(const std::vector<SavedOutput>& outputs);

// nullopt unless the text is exactly one well-formed block: a note cut
// short or changed by hand is not half believed.
std::optional<std::vector<SavedOutput>> ParseLevels(std::string_view text);

// The widest output a note describes: PulseAudio and PipeWire stop at 32
// channels, ALSA's simple mixer at 32 as well.
inline constexpr std::size_t MaxNoteChannels = 64;
