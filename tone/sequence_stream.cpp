/*
 * Runs a programming sequence with its tones and pauses passed in call order to one output stream.
 */
#include "tone/sequence_stream.h"

#include "tone/play_sine_tone.h"
#include "tone/programming_sequence.h"
#include "tone/tone_format.h"

SequenceStream::SequenceStream(SoundOutput& output) : output_(output) {}

SoundStream& SequenceStream::Stream()
{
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
    // Tests stream_ itself, since Stream() would open one just to finish it.
    if (stream_)
        stream_->Finish();
}

void PlayProgrammingSequence(ProgrammingPanel& panel, SoundOutput& output, MessageBox& refusals)
{
    SequenceStream stream(output);
    // The same object serves as player and sleeper, which keeps gaps in line with tones.
    ToneOutput tones{stream, refusals};
    RunProgrammingSequence(panel, tones, stream);
    stream.Finish();
}
