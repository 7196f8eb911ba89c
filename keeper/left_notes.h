#pragma once

#include "keeper/note_folder.h"
#include "mixer/mixer_device.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Mends the notes left by an Ondrix whose keeper is gone (MendLeftNotes) on
// a thread of its own, so that a sound server that does not answer never
// holds the window back. Until the mend is done, the window's mixer device
// (HoldBack) shows no output: the guard saves nothing before, so what it
// saves is the user's level, not one the earlier run held.
class LeftNotesMend {
public:
    // `keep` is called on the mend's thread with the outputs that were not
    // there, as MendLeftNotes calls it; `done` on that thread once it ends.
    LeftNotesMend(std::string folder, std::string ownId, KeptOutputOpener open,
                  std::function<void(const std::vector<SavedOutput>&)> keep);
    // Waits for the mend: call it only once Done, or the program ends
    // without it (main).
    ~LeftNotesMend();
    LeftNotesMend(const LeftNotesMend&) = delete;
    LeftNotesMend& operator=(const LeftNotesMend&) = delete;

    bool Done() const { return done_; }

    // `device` as the window sees it: no output until the mend is done,
    // then the device itself, with a change report when that happens.
    std::unique_ptr<MixerDevice> HoldBack(std::unique_ptr<MixerDevice> device);

private:
    class HeldBackDevice;

    void Finished();

    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<HeldBackDevice*> devices_; // guarded by mutex_
    std::thread thread_;
};
