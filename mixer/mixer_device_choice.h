#pragma once

#include "mixer/mixer_device.h"
#include "mixer/output_names.h"
#include "mixer/pulse_mixer_device.h"

#include <functional>
#include <memory>
#include <string>

// The mixer of the output the tool plays on: the sound server's while one
// answers, the sound card's while none does. Which of the two it is shows
// in the output's name ("server:NAME" or "card"), so a server that comes up
// after the card was held is an output move like any other: the card gets
// its levels back and the server's output is saved and held.
//
// `openCard` opens the card's mixer (null when there is none); it is called
// when no server is there at all (nothing listens at its address), once for
// each time the server goes away. A server that is there but does not
// answer is waited for, not replaced by the card. The output names it
// gives are those of output_names.h.
std::unique_ptr<MixerDevice> OpenMixerDevice(std::unique_ptr<PulseMixerDevice> server,
                                             std::function<std::unique_ptr<MixerDevice>()> openCard);
