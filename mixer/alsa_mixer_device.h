#pragma once

#include "mixer/mixer_device.h"

#include <memory>
#include <string>

// The mixer of an ALSA control device, "default" unless told otherwise, so
// the tool follows the user's set-up: on a PulseAudio or PipeWire desktop
// that is the sound server's master volume, on plain ALSA the first card.
//
// Destination 0 is the playback master (the simple element "Master", else
// the first playback element). Its source lines are the other playback
// elements, "PCM" first since it carries the tones, then the rest in ALSA's
// order. A line's volume is the element's playback volume, its mute the
// inverse of the element's playback switch. Changes are announced through
// the mixer's poll descriptors (ChangeDescriptors).
//
// Returns null when the device cannot be opened: the caller then has no
// mixer, which is no error.
std::unique_ptr<MixerDevice> OpenAlsaMixerDevice(const std::string& name = "default");
