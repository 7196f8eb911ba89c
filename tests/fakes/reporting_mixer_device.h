#pragma once

#include "mixer/mixer_device.h"

#include "fakes/memory_mixer_device.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A mixer device that reports changes the way a sound server's does: from
// a thread of its own, through the change handler.
class ReportingMixerDevice final : public MixerDevice {
public:
    explicit ReportingMixerDevice(std::unique_ptr<MemoryMixerDevice> inner) : inner_(std::move(inner)) {}
    MemoryMixerDevice& Inner() { return *inner_; }

    std::function<void()> handler;
    std::atomic<int> reads{0};

    const std::vector<MixerDestination>& Destinations() const override { return inner_->Destinations(); }
    void SetChangeHandler(std::function<void()> h) override { handler = std::move(h); }
    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        ++reads;
        return inner_->ReadControl(controlId, count);
    }
    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        inner_->WriteControl(controlId, values);
    }

private:
    std::unique_ptr<MemoryMixerDevice> inner_;
};
