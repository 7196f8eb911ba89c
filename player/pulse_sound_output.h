#pragma once

#include "player/sound_output.h"

#include <cstdint>
#include <memory>
#include <string>

// Plays on a sound server through its native protocol (PulseAudio, or
// PipeWire through pipewire-pulse). Every stream has a connection of its
// own, made when it opens, so a server that starts or comes back later is
// used by the next stream. A stream starts unmuted at `streamLevel` on every
// channel, whatever the server remembers for the application; holding it
// there while it plays is the guard's job, through the server's mixer.
class PulseSoundOutput final : public SoundOutput {
public:
    // `sink` empty: the server's default output, followed when it changes.
    // Otherwise that output alone.
    PulseSoundOutput(std::string sink, std::uint32_t streamLevel);
    ~PulseSoundOutput() override;

    std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) override;
    void Abort() override;

    // As OpenStream, but returns null when no server is there at all
    // (nothing listens at its address), so that the caller can play
    // elsewhere. A server that is there but does not answer within a couple
    // of seconds throws, as do the errors of one that answers.
    std::unique_ptr<SoundStream> TryOpenStream(std::int32_t sampleRate, std::int32_t channels);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
