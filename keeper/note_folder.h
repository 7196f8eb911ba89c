#pragma once

#include "guard/output_level_guard.h"
#include "mixer/mixer_device.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Opens a mixer device whose destination 0 is the output of that name, as a
// note names it (KeptOutputName). Null when its sound system
// has not answered by the deadline; a device without destination 0 when the
// system answers but the output is not there.
using KeptOutputOpener =
    std::function<std::unique_ptr<MixerDevice>(const std::string& output, std::chrono::steady_clock::time_point deadline)>;

// The folder of the notes: $XDG_STATE_HOME/ondrix, else ~/.local/state/ondrix.
// Empty when neither variable names a folder.
std::string LevelsNoteFolder();

// Makes the folder and any missing parent, private to the user.
bool MakeNoteFolder(const std::string& folder);

// The files of one running tool (its window and its keeper), by its id:
//   levels-ID.note   the saved levels, while any are out
//   levels-ID.lock   held locked by the keeper for as long as it lives
struct NoteFiles {
    std::string note;
    std::string lock;
};
NoteFiles NoteFilesOf(const std::string& folder, const std::string& id);

// Replaces the note with these levels: a temporary file, flushed to the disk,
// renamed over the note, so a reader finds the old note or the new one, never
// a part. No outputs: the note is removed. False when it could not be written.
bool WriteLevelsNote(const std::string& folder, const std::string& id, const std::vector<SavedOutput>& outputs);

// Offers the levels of every note left by a tool whose keeper is gone back to
// their outputs (MendOutput: only an output still at the held level takes
// them) and removes the notes. A note whose keeper still lives is waited for
// briefly, as that keeper is putting the levels back itself. Returns the
// outputs that were not there, for the caller to keep; `keep` is called with
// them before the note that held them goes, so a crash between the two loses
// nothing. Of two tools that look at once, one mends each note: the lock of a
// note is taken before it is read and it is removed before the lock is let go.
std::vector<SavedOutput> MendLeftNotes(const std::string& folder, const std::string& ownId,
                                       const KeptOutputOpener& open,
                                       const std::function<void(const std::vector<SavedOutput>&)>& keep);

// Offers each output its saved levels (MendOutput); returns those whose output
// was not there, or whose sound system did not answer by the deadline. An
// output not at the held level, or not there, is looked at again for a few
// seconds: a server that has just come back puts its remembered levels on
// its outputs a moment after it shows them.
std::vector<SavedOutput> MendOutputs(const std::vector<SavedOutput>& outputs, const KeptOutputOpener& open,
                                     std::chrono::steady_clock::time_point deadline);
