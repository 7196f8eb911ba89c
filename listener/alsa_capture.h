#pragma once

#include "listener/capture.h"

#include <memory>
#include <string>
#include <vector>

// Records mono float samples from an ALSA capture device.
class AlsaCapture : public Capture {
public:
    // Throws std::runtime_error naming the device and the system's reason.
    AlsaCapture(const std::string& device, unsigned rate);
    ~AlsaCapture() override;

    unsigned Rate() const override { return rate_; }
    void Read(std::size_t frames, std::vector<float>& out) override;

private:
    struct Pcm;
    std::unique_ptr<Pcm> pcm_;
    std::string device_;
    unsigned rate_;
};
