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

// What the status line says as the sequence goes.
inline constexpr const char* WaitingStatus = "warte...";
inline constexpr const char* AttenuationStatus = "programmiere Dämpfung...";
inline constexpr const char* PauseStatus = "Pause...";
inline constexpr const char* DropoutStatus = "programmiere Abfallzeit...";
using StepSelection = std::array<bool, StepsPerGroup>;

// The pulse count of a group: step number + 1 for the selected step (the
// highest one should several be selected), 0 with none selected.
std::int32_t PulseCountOf(const StepSelection& selected);

// The window's state at the click: what a sequence sends. Nothing can
// change it while the sequence runs, since the window acts on no input.
struct PanelState {
    bool attenuationTicked = false;
    bool dropoutTicked = false;
    StepSelection attenuationSteps{};
    StepSelection dropoutSteps{};
};

// What the sequence tells the window as it goes.
class ProgrammingPanel {
public:
    virtual ~ProgrammingPanel() = default;
    // A text for the status line.
    virtual void ShowStatus(const std::string& utf8Text) = 0;
    // A pattern has ended: its closing tone has been handed to the output.
    // What the status line says then is the panel's to decide ("fertig"
    // once the pattern has been heard).
    virtual void PatternEnded() = 0;
};

// Plays one pattern and returns after its closing tone.
void SendPulsePattern(ToneOutput& output, Sleeper& sleeper, std::int32_t leadMs,
                      std::int32_t pulseCount);

// What "senden" does with `state`: the attenuation pattern, then the PTT
// drop-out time pattern, each only when its box is ticked, with the status
// line following. Errors of the sound output pass to the caller and end the
// sequence there.
void RunProgrammingSequence(const PanelState& state, ProgrammingPanel& panel, ToneOutput& output,
                            Sleeper& sleeper);
