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

namespace {

// A name from a note, as long as a box can show it.
std::string Shown(const std::string& name)
{
    constexpr std::size_t MaxShown = 80;
    return name.size() <= MaxShown ? name : name.substr(0, MaxShown) + "…";
}

} // namespace

std::string RefusedNoteText(const NoteRefusal& refusal)
{
    std::string text;
    if (refusal.outputs.empty()) {
        text = "Eine Notiz gespeicherter Lautstärken ist beschädigt oder ungültig; sie wurde nicht verwendet.";
    } else {
        text = refusal.outputs.size() == 1 ? "Die gespeicherten Lautstärken der Tonausgabe "
                                           : "Die gespeicherten Lautstärken der Tonausgaben ";
        for (std::size_t k = 0; k < refusal.outputs.size(); ++k)
            text += (k ? ", „" : "„") + Shown(refusal.outputs[k]) + "“";
        text += " wurden nicht gesetzt: ihre Notiz ist ungültig.";
    }
    if (!refusal.keptAs.empty())
        text += " Die Notiz liegt jetzt unter " + Shown(refusal.keptAs) + ".";
    return text;
}

std::string NoteNotDurableText(const std::string& folder, const std::string& fallback)
{
    std::string text = "Die ursprünglichen Lautstärken können nicht in " + Shown(folder) +
                       " gesichert werden (nur lesbar, voll oder nicht Ihr eigener Ordner).";
    if (fallback.empty())
        return text + " Nach einem Absturz oder Stromausfall bleiben sie verloren.";
    return text + " Sie liegen nur in " + Shown(fallback) + " und sind nach einem Stromausfall verloren.";
}

LeftNotesMend::LeftNotesMend(std::vector<std::string> folders, std::string ownId, KeptOutputOpener open,
                             std::function<void(const std::vector<SavedOutput>&)> keep,
                             std::function<void(const std::string&)> tell)
{
    thread_ = std::thread([this, folders = std::move(folders), ownId = std::move(ownId), open = std::move(open),
                           keep = std::move(keep), tell = std::move(tell)] { Mend(folders, ownId, open, keep, tell); });
}

void LeftNotesMend::Mend(const std::vector<std::string>& folders, const std::string& ownId,
                         const KeptOutputOpener& open, const std::function<void(const std::vector<SavedOutput>&)>& keep,
                         const std::function<void(const std::string&)>& tell)
{
    std::vector<std::string> texts;
    try {
        // Each folder's outputs not there are kept with the others'.
        std::vector<SavedOutput> carried;
        for (const std::string& folder : folders) {
            if (folder.empty())
                continue;
            const std::vector<SavedOutput> before = carried;
            const auto keepAll = [&](const std::vector<SavedOutput>& away) {
                carried = before;
                carried.insert(carried.end(), away.begin(), away.end());
                if (keep)
                    keep(carried);
            };
            MendLeftNotes(folder, ownId, open, keepAll,
                          [&](const NoteRefusal& refusal) { texts.push_back(RefusedNoteText(refusal)); });
        }
    } catch (const std::exception& error) {
        // The notes stay for the next start; this one holds as usual.
        std::fprintf(stderr, "ondrix: left levels not put back: %s\n", error.what());
    }
    Finished();
    // After the hold is let go: a look at the disk costs the window nothing.
    if (!folders.empty() && !folders.front().empty() && !NoteFolderTakesNotes(folders.front())) {
        const std::string fallback = folders.size() > 1 && NoteFolderTakesNotes(folders[1]) ? folders[1] : std::string();
        const std::string text = NoteNotDurableText(folders.front(), fallback);
        std::fprintf(stderr, "ondrix: the note of saved levels cannot be written in %s\n", folders.front().c_str());
        texts.push_back(text);
    }
    if (tell)
        for (const std::string& text : texts)
            tell(text);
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
