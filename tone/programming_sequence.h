#pragma once

#include <array>
#include <cstdint>
#include <string>

struct ToneOutput;
class Sleeper;

// The tone pattern the device decodes: a lead tone, a gap, one pulse and gap
// per count, and a closing tone, all at one frequency, one the tone's rate
// can play (checked where the pattern is sent).
inline constexpr std::int32_t PatternFrequencyHz = 2000;
inline constexpr std::uint8_t PatternAmplitude = 127;
inline constexpr std::int32_t AttenuationLeadMs = 10000;
inline constexpr std::int32_t DropoutLeadMs = 20000;
inline constexpr std::int32_t PulseMs = 1000;
inline constexpr std::int32_t GapMs = 400;
inline constexpr std::int32_t ClosingMs = 10000;
// Silence before the first pattern of a click and between two patterns.
inline constexpr std::int32_t PatternPauseMs = 5500;

inline constexpr int StepsPerGroup = 7;
using StepSelection = std::array<bool, StepsPerGroup>;

// The pulse count of a group: step number + 1 for the selected step (the
// highest one should several be selected), 0 with none selected.
std::int32_t PulseCountOf(const StepSelection& selected);

// The status a pattern ends with: the device has heard it whole.
inline constexpr const char* DoneStatus = "fertig";

// What the sequence reads from and writes to the window.
class ProgrammingPanel {
public:
    virtual ~ProgrammingPanel() = default;
    virtual bool AttenuationTicked() const = 0;
    virtual bool DropoutTicked() const = 0;
    virtual StepSelection AttenuationSteps() const = 0;
    virtual StepSelection DropoutSteps() const = 0;
    // Shows the text in the status line and paints it at once: the caller
    // keeps the GUI thread busy right after.
    virtual void ShowStatus(const std::string& utf8Text) = 0;
};

// Plays one pattern and returns after its closing tone.
void SendPulsePattern(ToneOutput& output, Sleeper& sleeper, std::int32_t leadMs,
                      std::int32_t pulseCount);

// What "senden" does: the attenuation pattern, then the PTT drop-out time
// pattern, each only when its box is ticked, with the status line following.
// Errors of the sound output pass to the caller and end the sequence there.
void RunProgrammingSequence(ProgrammingPanel& panel, ToneOutput& output, Sleeper& sleeper);
