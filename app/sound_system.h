#pragma once

#include <functional>
#include <memory>
#include <string>

class MixerDevice;
class SoundOutput;

// The sound output the tones go to, and the mixer device that holds that
// same output's levels.
struct SoundSystem {
    std::unique_ptr<SoundOutput> output;
    std::function<std::unique_ptr<MixerDevice>(int mixerId)> openMixer;
};

// `device` as on the command line: empty for the default output.
SoundSystem OpenSoundSystem(const std::string& device);
