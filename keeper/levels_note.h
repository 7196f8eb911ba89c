#pragma once

#include "guard/output_level_guard.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The saved levels of outputs as text: what the window tells its keeper and
// what the note on disk holds.
//
//   ondrix-levels 2
//   output 2 30000 20000 server:speakers
//   end 6c1b0f3e
//
// One "output" line per output: the channel count, a level per channel
// (decimal, 0 .. 2^31-1) and the output's name, the rest of the line. The
// last line closes the block with a checksum of everything before it
// (FNV-1a, 32 bits, in hex), so a note cut short, edited or damaged on the
// disk is known as such: a line ending in CR, a digit changed, garbage.
std::string FormatLevels(const std::vector<SavedOutput>& outputs);

// nullopt unless the text is exactly one well-formed block whose checksum
// holds: a note cut short or changed by hand is not half believed.
std::optional<std::vector<SavedOutput>> ParseLevels(std::string_view text);

// The widest output a note describes: PulseAudio and PipeWire stop at 32
// channels, ALSA's simple mixer at 32 as well.
inline constexpr std::size_t MaxNoteChannels = 64;

// The highest level a note read from the disk may put on an output: the
// top of the volume slider in the desktops' sound settings (PulseAudio's
// PA_VOLUME_UI_MAX, +11 dB, about 152 %; GNOME, KDE and pavucontrol stop
// there), which is as far as a user can set a level without a command
// line. A card's mixer stops at 65535 below it. A note asking for more is
// not the user's level but a damaged or planted one: the server would take
// up to PA_VOLUME_MAX, some +270 dB of gain.
inline constexpr std::int32_t MaxNoteLevel = 99957;

// The largest note there is: 64 outputs of 64 channels with long names
// stay well under it. A larger file is not read at all.
inline constexpr std::size_t MaxNoteBytes = 64 * 1024;

// Why a note's levels may not be used, in a few words for stderr; empty
// when every level is within MaxNoteLevel.
std::string NoteLevelsFault(const std::vector<SavedOutput>& outputs);
