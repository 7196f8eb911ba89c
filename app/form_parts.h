#pragma once

#include <functional>
#include <memory>

class MessageBox;
class MixerDevice;
class SoundOutput;

// What the window is built from besides its form: the platform pieces that
// the tool runs on, given from outside so tests can put in their own.
struct FormParts {
    SoundOutput& output;  // where "senden" plays its sequence
    MessageBox& messages; // the tone's refusal message
    MessageBox& errors;   // the default error box
    // Opens mixer device `mixerId`; null when there is none.
    std::function<std::unique_ptr<MixerDevice>(int mixerId)> openMixer;
};
