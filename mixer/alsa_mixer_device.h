#pragma once

#include "mixer/mixer_device.h"

#include <memory>
#include <string>

// The mixer of an ALSA control device by its name ("default", "hw:1"). The
// tool holds it while no sound server answers (OpenMixerDevice), on the
// card the tones play on, and a keeper opens it by the name a note gives.
//
// Destination 0 is the playback master (the simple element "Master", else
// the first element with a playback volume or switch). Its source lines are
// the other such elements, "PCM" first since it carries the tones, then the
// rest in ALSA's order. A line's volume is the element's playback volume,
// its mute the inverse of the element's playback switch. Changes are
// announced through the mixer's poll descriptors (ChangeDescriptors) where
// each of them becomes readable on a change; a mixer that wants any other
// wait gives none, and its user looks on a tick.
//
// Returns null when the device cannot be opened: the caller then has no
// mixer, which is no error.
std::unique_ptr<MixerDevice> OpenAlsaMixerDevice(const std::string& name = "default");
