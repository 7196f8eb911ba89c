#pragma once

#include "tone/sleeper.h"

#include "player/sound_output.h"

#include <cstdint>
#include <memory>
#include <span>

class ProgrammingPanel;
struct PanelState;

// The player and the sleeper of one programming sequence, on one stream of
// the output: a sleep is silence of its length on the stream. The stream is
// opened when the first sound or silence is due, so a click with nothing to
// send opens none.
class SequenceStream final : public SoundPlayer, public Sleeper {
public:
    explicit SequenceStream(SoundOutput& output);

    void PlayImage(std::span<const std::uint8_t> image) override;
    void Sleep(std::int32_t milliseconds) override;
    // Returns once everything has been heard; nothing to do when nothing
    // was played.
    void Finish();

private:
    SoundStream& Stream();

    SoundOutput& output_;
    std::unique_ptr<SoundStream> stream_;
};

// What "senden" does with `state`, on one stream of `output`: returns once
// the last tone has been heard. Errors of the output pass to the caller. No
// tone of a pattern is refused (its frequency is checked when it is built);
// should one be, the refusal ends the sequence as its error.
void PlayProgrammingSequence(const PanelState& state, ProgrammingPanel& panel, SoundOutput& output);
