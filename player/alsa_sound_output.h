#pragma once

#include "player/sound_output.h"

#include <cstdint>
#include <memory>
#include <string>

// Plays on a plain ALSA device ("default", "hw:1", ...), for machines with
// no sound server: one PCM per stream, 16-bit where the device takes it,
// else unsigned 8-bit as the tones are. A stream that runs dry, a suspended
// and a lost device are errors; Abort wakes a blocked call at once.
class AlsaSoundOutput final : public SoundOutput {
public:
    explicit AlsaSoundOutput(std::string device = "default");
    ~AlsaSoundOutput() override;

    std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) override;
    void Abort() override;

private:
    std::string device_;
    int abortFd_; // an eventfd, readable once aborted
};
