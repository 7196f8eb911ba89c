/*
 * Plays a programming sequence on one sound stream by serving as both its player and its sleeper,
 * so tones and gaps follow one another in call order. Finish comes last, after the whole sequence.
 */
#include "tone/sequence_stream.h"

#include "tone/message_box.h"
#include "tone/play_sine_tone.h"
#include "tone/programming_sequence.h"
#include "tone/tone_format.h"

#include <stdexcept>

namespace {

// A refused tone ends the sequence: a pattern with a tone missing is not
// the pattern.
class RefusalEndsTheSequence final : public MessageBox {
public:
    // Throwing rather than returning unwinds RunProgrammingSequence, so no later tone is sent.
    void Show(const std::string& text) override { throw std::logic_error(text); }
};

} // namespace

SequenceStream::SequenceStream(SoundOutput& output) : output_(output) {}

SoundStream& SequenceStream::Stream()
{
    // Stays empty if OpenStream throws, so a later call tries again.
    if (!stream_)
        stream_ = output_.OpenStream(ToneSampleRate, ToneChannels);
    return *stream_;
}

void SequenceStream::PlayImage(std::span<const std::uint8_t> image)
{
    Stream().PlayImage(image);
}

void SequenceStream::Sleep(std::int32_t milliseconds)
{
    Stream().PlaySilence(milliseconds);
}

void SequenceStream::Finish()
{
    if (stream_)
        stream_->Finish();
}

void PlayProgrammingSequence(const PanelState& state, ProgrammingPanel& panel, SoundOutput& output)
{
    SequenceStream stream(output);
    RefusalEndsTheSequence refusals;
    ToneOutput tones{stream, refusals};
    RunProgrammingSequence(state, panel, tones, stream);
    // An exception from the sequence skips this wait.
    stream.Finish();
}
