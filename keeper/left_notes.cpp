#include "keeper/left_notes.h"

#include "mixer/forwarding_mixer_device.h"

#include <algorithm>
#include <cstdio>
#include <exception>

// Until the mend is done it shows no output, and so no descriptors to
// watch either (a card's, not taken in by a Refresh, would stay readable);
// in everything else it is the device itself.
class LeftNotesMend::HeldBackDevice final : public ForwardingMixerDevice {
public:
    HeldBackDevice(LeftNotesMend& mend, std::unique_ptr<MixerDevice> device)
        : ForwardingMixerDevice(std::move(device)), mend_(mend)
    {
    }
    ~HeldBackDevice() override
    {
        {
            std::lock_guard lock(mend_.mutex_);
            auto& devices = mend_.devices_;
            devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
        }
        // Its reports come from its own thread, through this object.
        DropInner();
    }

    // From the mend's thread: the next Refresh shows the device.
    void Release()
    {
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
        return shown_ ? Inner().Destinations() : none_;
    }
    void Refresh() override
    {
        // Only here, on the device's own thread, does what it shows change.
        if (!shown_ && mend_.Done()) {
            // The mend put its levels back through connections of its own,
            // which the device hears of a while later: it shows once it has
            // read the outputs afresh, so that the guard's first look saves
            // the levels put back, not the held ones still in its picture.
            if (!askedAfresh_) {
                Inner().ReadAfresh();
                askedAfresh_ = true;
            }
            Inner().Refresh();
            shown_ = Inner().ReadAfreshDone();
        }
        if (shown_)
            Inner().Refresh();
    }
    std::string OutputName() const override { return shown_ ? Inner().OutputName() : std::string(); }
    std::string WantedOutputName() const override { return shown_ ? Inner().WantedOutputName() : std::string(); }
    void MoveToWantedOutput() override
    {
        if (shown_)
            Inner().MoveToWantedOutput();
    }
    void SetChangeHandler(std::function<void()> handler) override
    {
        {
            std::lock_guard lock(mutex_);
            handler_ = handler;
        }
        Inner().SetChangeHandler([this] {
            if (mend_.Done())
                Release();
        });
    }
    std::vector<int> ChangeDescriptors() const override
    {
        return shown_ ? Inner().ChangeDescriptors() : std::vector<int>{};
    }

private:
    LeftNotesMend& mend_;
    const std::vector<MixerDestination> none_;
    bool shown_ = false;       // the device's thread only
    bool askedAfresh_ = false; // the device's thread only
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
