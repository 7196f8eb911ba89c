#pragma once

#include "player/sound_output.h"

#include <cstdint>
#include <memory>
#include <string>

// The tool's sound output: each stream goes to the sound server when one is
// there at that moment, else to plain ALSA. A server that is there but does
// not answer is an error, not a reason to play on ALSA: on a desktop, ALSA's
// "default" is that same server's plugin. `device` empty: the server's
// default output, or ALSA's "default"; otherwise a server output's name or
// an ALSA device such as "hw:1". `streamLevel` is the level a stream on a
// server starts at, on every channel.
std::unique_ptr<SoundOutput> OpenSoundOutput(const std::string& device, std::uint32_t streamLevel);
