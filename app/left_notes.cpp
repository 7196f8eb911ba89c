/*
 * Runs the mend of left notes on a worker thread and wraps mixer devices so that they show no
 * outputs until it has ended. Finished sets the done flag, then calls the change handler of each
 * registered wrapper; a wrapper opens up at its next Refresh, on the device's own thread. Wrappers
 * refer to the mend and are registered in it by raw pointer, so the mend must outlive them.
 */
#include "app/left_notes.h"

#include <algorithm>
#include <cstdio>
#include <exception>

class LeftNotesMend::HeldBackDevice final : public MixerDevice {
public:
    HeldBackDevice(LeftNotesMend& mend, std::unique_ptr<MixerDevice> device)
        : mend_(mend), device_(std::move(device))
    {
    }
    ~HeldBackDevice() override
    {
        {
            // Waits out a Finished loop in progress; once erased, the mend's thread can no longer
            // reach this object.
            std::lock_guard lock(mend_.mutex_);
            auto& devices = mend_.devices_;
            devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
        }
        // Its reports come from its own thread, through this object.
        device_.reset();
    }

    // From the mend's thread: the next Refresh shows the device.
    void Release()
    {
        // Copied out so that the handler runs without mutex_ and may set another one. Called from
        // Finished it still runs under the mend's own mutex, so it must not itself call HoldBack
        // or destroy a wrapper.
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler)
            handler();
    }

    const std::vector<MixerDestination>& Destinations() const override
    {
        return shown_ ? device_->Destinations() : none_;
    }
    void Refresh() override
    {
        // Only here, on the device's own thread, does what it shows change.
        shown_ = shown_ || mend_.Done();
        if (shown_)
            device_->Refresh();
    }
    std::string OutputName() const override { return shown_ ? device_->OutputName() : std::string(); }
    std::string WantedOutputName() const override { return shown_ ? device_->WantedOutputName() : std::string(); }
    void MoveToWantedOutput() override
    {
        if (shown_)
            device_->MoveToWantedOutput();
    }
    void SetChangeHandler(std::function<void()> handler) override
    {
        {
            std::lock_guard lock(mutex_);
            handler_ = handler;
        }
        // Reports that come before the mend has ended are dropped, not queued: Finished makes one
        // up for each registered device.
        device_->SetChangeHandler([this] {
            if (mend_.Done())
                Release();
        });
    }
    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        // Controls pass straight through, even while the outputs are hidden.
        return device_->ReadControl(controlId, count);
    }
    std::int32_t StoredAs(int controlId, std::int32_t level) const override
    {
        return device_->StoredAs(controlId, level);
    }
    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        device_->WriteControl(controlId, values);
    }
    bool ConfirmWrites(std::chrono::milliseconds deadline) override { return device_->ConfirmWrites(deadline); }

private:
    LeftNotesMend& mend_;
    std::unique_ptr<MixerDevice> device_;
    const std::vector<MixerDestination> none_;
    bool shown_ = false; // the device's thread only
    std::mutex mutex_;
    std::function<void()> handler_; // guarded by mutex_
};

LeftNotesMend::LeftNotesMend(std::string folder, std::string ownId, KeptOutputOpener open,
                             std::function<void(const std::vector<SavedOutput>&)> keep)
{
    thread_ = std::thread([this, folder = std::move(folder), ownId = std::move(ownId), open = std::move(open),
                           keep = std::move(keep)] {
        try {
            MendLeftNotes(folder, ownId, open, keep);
        } catch (const std::exception& error) {
            // The notes stay for the next start; this one holds as usual.
            std::fprintf(stderr, "ondrix: left levels not put back: %s\n", error.what());
        }
        // Reached after a caught failure too; otherwise the outputs would stay hidden for the
        // whole run.
        Finished();
    });
}

LeftNotesMend::~LeftNotesMend()
{
    thread_.join();
}

void LeftNotesMend::Finished()
{
    std::lock_guard lock(mutex_);
    // Set before the loop, since the Refresh that a handler leads to reads it. A device registered
    // after this gets no call, but its first Refresh already finds the mend done.
    done_ = true;
    for (HeldBackDevice* device : devices_)
        device->Release();
}

std::unique_ptr<MixerDevice> LeftNotesMend::HoldBack(std::unique_ptr<MixerDevice> device)
{
    if (!device)
        return nullptr;
    auto held = std::make_unique<HeldBackDevice>(*this, std::move(device));
    std::lock_guard lock(mutex_);
    devices_.push_back(held.get());
    return held;
}
