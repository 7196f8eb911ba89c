#pragma once

#include "app/sequence_worker.h"

#include <optional>
#include <string>

// A group's step as the command line names it: a caption as the window
// shows it ("22dB", "300ms"), or "none" for the group ticked with no step
// selected (its pattern without pulses).
struct StepChoice {
    bool ticked = false;
    StepSelection steps{};
};

enum class StepGroup { Attenuation, Dropout };

// Empty when `text` names no step of the group.
std::optional<StepChoice> ParseStep(StepGroup group, const std::string& text);
// Every word ParseStep takes for the group, "none" last (for help texts
// and completion).
std::string StepWords(StepGroup group, const char* separator);
// The caption of the selected step, "none" for a group with none.
std::string StepName(StepGroup group, const StepSelection& steps);

// What a click of "senden" would read with these choices.
PanelState PanelFor(const StepChoice& attenuation, const StepChoice& dropout);
