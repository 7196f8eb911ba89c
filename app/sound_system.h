#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MixerDevice;
struct SavedOutput;
class SoundOutput;

// The sound output the tones go to, and the mixer device that holds that
// same output's levels.
struct SoundSystem {
    std::unique_ptr<SoundOutput> output;
    std::function<std::unique_ptr<MixerDevice>(int mixerId)> openMixer;
    // The ALSA mixer held when no server answers.
    std::string cardMixer;
};

// `device` as on the command line: empty for the default output.
SoundSystem OpenSoundSystem(const std::string& device);

// Opens the output a note names (KeptOutputName) for the keeper and for a
// start that finds a note: a server's output on a connection of its own,
// waiting for the server to answer until `deadline`; a card's mixer at once.
// Null when the server did not answer in time, the card cannot be opened or
// the name is none of these.
std::unique_ptr<MixerDevice> OpenKeptOutput(const std::string& output, std::chrono::steady_clock::time_point deadline);
