#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

// Plays a complete in-memory RIFF/WAVE image on the sound output.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Returns only after the last sample has sounded, so that a tone played
    // next never overlaps this one. The image is not touched after return.
    // Throws SoundOutputError when the image cannot be played to its end.
    virtual void PlayImage(std::span<const std::uint8_t> image) = 0;
};

// A tone that did not reach the sound output whole. The text is meant for
// the user: it names the device and the system's reason.
class SoundOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
