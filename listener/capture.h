#pragma once

#include <cstddef>
#include <vector>

// Live sound for the listener: mono float samples from a sound server's
// monitor of an output, or from an ALSA capture device.
class Capture {
public:
    virtual ~Capture() = default;

    virtual unsigned Rate() const = 0;
    // Appends up to about `frames` samples, waiting for some; may append
    // none when the wait was cut short (by a signal, say). Throws
    // std::runtime_error with the reason once the source has failed.
    virtual void Read(std::size_t frames, std::vector<float>& out) = 0;
};
