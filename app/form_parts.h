#pragma once

#include <functional>
#include <memory>
#include <vector>

struct SavedOutput;

class MessageBox;
class MixerDevice;
class SoundOutput;

// What the window is built from besides its form: the platform pieces that
// the tool runs on, given from outside so tests can put in their own.
struct FormParts {
    SoundOutput& output; // where "senden" plays its sequence
    MessageBox& errors;  // the default error box
    // Opens mixer device `mixerId`; null when there is none.
    std::function<std::unique_ptr<MixerDevice>(int mixerId)> openMixer;
    // Told the saved levels of every output held, before the first write to
    // it; and, once a close has put the levels back, of those still out.
    // Empty: nobody keeps them beyond the window.
    std::function<void(const std::vector<SavedOutput>&)> levelsSaved = {};
    std::function<void(const std::vector<SavedOutput>&)> levelsBack = {};
};
