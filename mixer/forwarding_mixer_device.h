#pragma once

#include "mixer/mixer_device.h"

#include <memory>
#include <utility>

// A mixer device over another that passes every call on: the base of a
// device that changes one part of what another shows, so that whatever it
// does not override, what the device reports and how it wakes its user
// included, stays the inner device's.
class ForwardingMixerDevice : public MixerDevice {
public:
    explicit ForwardingMixerDevice(std::unique_ptr<MixerDevice> inner) : inner_(std::move(inner)) {}

    const std::vector<MixerDestination>& Destinations() const override { return inner_->Destinations(); }
    void Refresh() override { inner_->Refresh(); }
    std::string OutputName() const override { return inner_->OutputName(); }
    std::string WantedOutputName() const override { return inner_->WantedOutputName(); }
    void MoveToWantedOutput() override { inner_->MoveToWantedOutput(); }
    std::vector<std::string> PathOutputNames() const override { return inner_->PathOutputNames(); }
    void SetChangeHandler(std::function<void()> handler) override { inner_->SetChangeHandler(std::move(handler)); }
    bool ReportsChanges() const override { return inner_->ReportsChanges(); }
    std::vector<int> ChangeDescriptors() const override { return inner_->ChangeDescriptors(); }
    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        return inner_->ReadControl(controlId, count);
    }
    std::int32_t StoredAs(int controlId, std::int32_t level) const override
    {
        return inner_->StoredAs(controlId, level);
    }
    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        inner_->WriteControl(controlId, values);
    }
    bool ConfirmWrites(std::chrono::milliseconds deadline) override { return inner_->ConfirmWrites(deadline); }
    void ReadAfresh() override { inner_->ReadAfresh(); }
    bool ReadAfreshDone() const override { return inner_->ReadAfreshDone(); }

protected:
    MixerDevice& Inner() const { return *inner_; }
    // Lets the inner device go before the rest of a derived device: its
    // reports may come from a thread of its own into what the derived
    // device holds.
    void DropInner() { inner_.reset(); }

private:
    std::unique_ptr<MixerDevice> inner_;
};
