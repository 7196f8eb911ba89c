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

// The name the keeper and the note know an output by, from the name the
// mixer device gives it: a server's output keeps its name ("server:NAME");
// the card, which the device calls "card", gets the ALSA mixer's name
// ("card:hw:1"), so it is found again by a process that parsed no options.
std::string KeptOutputName(const std::string& deviceOutput, const std::string& cardMixer);

// What the keeper is told: `outputs` held now, in the names the note knows
// them by, with the outputs carried from a note of an earlier run that are
// not held now.
std::vector<SavedOutput> KeptOutputs(const std::vector<SavedOutput>& outputs, const std::vector<SavedOutput>& carried,
                                     const std::string& cardMixer);

// Opens the output a note names (see KeptOutputName) for the keeper and for a
// start that finds a note: a server's output on a connection of its own,
// waiting for the server to answer until `deadline`; a card's mixer at once.
// Null when the server did not answer in time, the card cannot be opened or
// the name is none of these.
std::unique_ptr<MixerDevice> OpenKeptOutput(const std::string& output, std::chrono::steady_clock::time_point deadline);
