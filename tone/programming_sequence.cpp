/*
 * Turns ticked boxes and selected steps into an ordered run of tones, gaps and status texts.
 * RunProgrammingSequence picks the patterns, and SendPulsePattern plays each with the count from
 * PulseCountOf. No state is kept between calls: the order of the calls is the pattern.
 */
#include "tone/programming_sequence.h"

#include "tone/play_sine_tone.h"
#include "tone/sleeper.h"
#include "tone/tone_image.h"

// Every tone of a pattern is at this frequency, so no pattern meets the
// tone's refusal of a frequency too high for the rate.
static_assert(ToneFrequencyAccepted(PatternFrequencyHz), "the pattern's tones must be playable at the tone rate");

std::int32_t PulseCountOf(const StepSelection& selected)
{
    std::int32_t pulseCount = 0;
    for (int step = 1; step <= StepsPerGroup; ++step) {
        // No early exit, so a later step overwrites an earlier one: steps 2 and 5 give 3, then 6.
        if (selected[step - 1])
            pulseCount = step + 1;
    }
    return pulseCount;
}

void SendPulsePattern(ToneOutput& output, Sleeper& sleeper, std::int32_t leadMs,
                      std::int32_t pulseCount)
{
    PlaySineTone(output, PatternFrequencyHz, leadMs, PatternAmplitude);
    sleeper.Sleep(GapMs);
    // Step 3 gives 4 pulses; with the attenuation lead the pattern then lasts 10000 + 400 + 4 x
    // 1400 + 10000 = 26000 ms.
    for (std::int32_t pulse = 0; pulse < pulseCount; ++pulse) {
        PlaySineTone(output, PatternFrequencyHz, PulseMs, PatternAmplitude);
        sleeper.Sleep(GapMs);
    }
    PlaySineTone(output, PatternFrequencyHz, ClosingMs, PatternAmplitude);
}

void RunProgrammingSequence(const PanelState& state, ProgrammingPanel& panel, ToneOutput& output,
                            Sleeper& sleeper)
{
    if (state.attenuationTicked || state.dropoutTicked) {
        panel.ShowStatus(WaitingStatus);
        sleeper.Sleep(PatternPauseMs);
    }
    if (state.attenuationTicked) {
        panel.ShowStatus(AttenuationStatus);
        SendPulsePattern(output, sleeper, AttenuationLeadMs, PulseCountOf(state.attenuationSteps));
        panel.PatternEnded();
    }
    // A lone drop-out pattern has already had its silence above.
    if (state.dropoutTicked && state.attenuationTicked) {
        panel.ShowStatus(PauseStatus);
        sleeper.Sleep(PatternPauseMs);
    }
    if (state.dropoutTicked) {
        panel.ShowStatus(DropoutStatus);
        SendPulsePattern(output, sleeper, DropoutLeadMs, PulseCountOf(state.dropoutSteps));
        panel.PatternEnded();
    }
}
