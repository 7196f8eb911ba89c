/*
 * Translates between the step words of the command line and the window's step selection, taking
 * the words from StepCaption so that both show the same ones.
 */
#include "cli/steps.h"

#include "listener/pattern_decoder.h"

namespace {

const std::string NoStep = "none";

SettingGroup SettingOf(StepGroup group)
{
    return group == StepGroup::Attenuation ? SettingGroup::Attenuation : SettingGroup::DropoutTime;
}

} // namespace

std::optional<StepChoice> ParseStep(StepGroup group, const std::string& text)
{
    if (text == NoStep)
        return StepChoice{true, {}};
    // Steps count from 1, their flags from 0: step 3 sets steps[2]. The match is exact, including
    // upper and lower case.
    for (int step = 1; step <= StepsPerGroup; ++step) {
        if (text == StepCaption(SettingOf(group), step)) {
            StepChoice choice{true, {}};
            choice.steps[static_cast<std::size_t>(step - 1)] = true;
            return choice;
        }
    }
    return std::nullopt;
}

std::string StepWords(StepGroup group, const char* separator)
{
    std::string words;
    for (int step = 1; step <= StepsPerGroup; ++step)
        words += StepCaption(SettingOf(group), step) + separator;
    return words + NoStep;
}

std::string StepName(StepGroup group, const StepSelection& steps)
{
    // The caption's number is one less than the pulse count: 4 pulses name step 3.
    const int pulses = PulseCountOf(steps);
    return pulses == 0 ? NoStep : StepCaption(SettingOf(group), pulses - 1);
}

PanelState PanelFor(const StepChoice& attenuation, const StepChoice& dropout)
{
    // Filled by position: both ticks, then both selections.
    return {attenuation.ticked, dropout.ticked, attenuation.steps, dropout.steps};
}
