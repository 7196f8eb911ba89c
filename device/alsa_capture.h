#pragma once

#include <memory>
#include <string>
#include <vector>

// Records mono float samples from an ALSA capture device.
class AlsaCapture {
public:
    // Throws std::runtime_error naming the device and the system's reason.
    AlsaCapture(const std::string& device, unsigned rate);
    ~AlsaCapture();

    unsigned Rate() const { return rate_; }
    // Appends up to `frames` samples, waiting for them; false once the
    // device has failed for good.
    bool Read(std::size_t frames, std::vector<float>& out);

private:
    struct Pcm;
    std::unique_ptr<Pcm> pcm_;
    std::string device_;
    unsigned rate_;
};
