#pragma once

#include "check/checked_output.h"
#include "player/sound_output.h"
#include "tone/tone_format.h"
#include "tone/tone_image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// How a short checked send ended.
struct CheckedSendOutcome {
    std::string error; // empty when the send ended without one, else with its details
    PatternCheck check = PatternCheck::Pending;
    std::string unchecked; // why no check could be made, if none could
    std::optional<UncheckedCause> cause; // what that means to the user
};

// Sends a short pattern on `output`, checked at its monitor for tones of
// `toneAmplitude`: a 600 ms pause, a 2 s tone, a gap of `gapMs`, a 1 s tone.
// `during` runs beside it from the stream's opening on.
inline CheckedSendOutcome SendShortCheckedPattern(SoundOutput& output, double toneAmplitude, std::int32_t gapMs = 400,
                                                  const std::function<void()>& during = {})
{
    CheckedOutput checked(output, toneAmplitude);
    CheckedSendOutcome outcome;
    std::thread beside;
    try {
        auto stream = checked.OpenStream(ToneSampleRate, ToneChannels);
        if (during)
            beside = std::thread(during);
        stream->PlaySilence(600);
        stream->PlayImage(BuildSineToneImage(2000, 2000, 127));
        stream->PlaySilence(gapMs);
        stream->PlayImage(BuildSineToneImage(2000, 1000, 127));
        checked.EndPattern();
        stream->Finish();
    } catch (const SoundOutputError& e) {
        outcome.error = e.what();
        if (const auto* notHeard = dynamic_cast<const SendNotHeard*>(&e))
            outcome.error += "\n" + notHeard->Details();
    }
    if (beside.joinable())
        beside.join();
    outcome.check = checked.Pattern(0);
    outcome.unchecked = checked.UncheckedReason();
    outcome.cause = checked.WhyUnchecked();
    return outcome;
}
