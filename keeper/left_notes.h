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
    // Mends the notes in each of `folders` (the state folder first, then the
    // runtime folder its keeper falls back to). `keep` is called on the
    // mend's thread with the outputs that were not there, as MendLeftNotes
    // calls it. `tell` is called on that thread with a German text for the
    // user for each note not used, and once when the first folder cannot
    // take this run's note.
    LeftNotesMend(std::vector<std::string> folders, std::string ownId, KeptOutputOpener open,
                  std::function<void(const std::vector<SavedOutput>&)> keep,
                  std::function<void(const std::string&)> tell = {});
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
    void Mend(const std::vector<std::string>& folders, const std::string& ownId, const KeptOutputOpener& open,
              const std::function<void(const std::vector<SavedOutput>&)>& keep,
              const std::function<void(const std::string&)>& tell);

    void Finished();

    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<HeldBackDevice*> devices_; // guarded by mutex_
    std::thread thread_;
};

// What the user is told of a note that was not used, and of levels that
// are kept where they do not outlive the machine (`fallback`; empty: kept
// nowhere on disk).
std::string RefusedNoteText(const NoteRefusal& refusal);
std::string NoteNotDurableText(const std::string& folder, const std::string& fallback);
