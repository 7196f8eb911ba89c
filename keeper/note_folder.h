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
// Where a note goes when the folder above cannot take it (read-only, full,
// not the user's own): $XDG_RUNTIME_DIR/ondrix. It survives a kill of the
// tool and its keeper, but not the machine's end. Empty when unset.
std::string RuntimeNoteFolder();

// Makes the folder and any missing parent, the last one private to the
// user, and checks it as OpenNoteFolder does. False when it cannot be made
// or is not the user's own.
bool MakeNoteFolder(const std::string& folder);

// Opens the folder for the notes only when it is the user's own, as the
// toolkit checks the runtime folder: a folder itself (not a symbolic link
// to one), owned by this user, writable by nobody else. Anyone else who can
// write there could replace a note, and with it the levels a start puts on
// an output. -1 otherwise (errno ENOENT when it is not there); the caller
// owns the descriptor.
int OpenNoteFolder(const std::string& folder);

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
// a part. No outputs: the note is removed. False when it could not be written
// (a folder that is not the user's own is not written to).
bool WriteLevelsNote(const std::string& folder, const std::string& id, const std::vector<SavedOutput>& outputs);

// Whether the folder takes a note now: a file of a note's size written and
// removed again. False for a read-only or full folder, or one that is not
// the user's own.
bool NoteFolderTakesNotes(const std::string& folder);

// A note that was not used: what it named and why; it was kept aside as
// `keptAs` (empty when it could not be moved).
struct NoteRefusal {
    std::string note;
    std::string keptAs;
    std::vector<std::string> outputs; // those it named, where it could be read
    std::string reason;
};

// What became of levels offered back to their outputs.
struct MendReport {
    std::vector<SavedOutput> away;     // the output is not there
    std::vector<SavedOutput> noAnswer; // its sound system did not answer by the deadline
    std::vector<SavedOutput> refused;  // the levels do not fit the output
    // Those to keep for a later mend.
    std::vector<SavedOutput> Kept() const;
};

// Offers the levels of every note left by a tool whose keeper is gone back to
// their outputs (MendOutput: only an output still at the held level takes
// them) and removes the notes. A note whose keeper still lives is waited for
// briefly, as that keeper is putting the levels back itself. Returns the
// outputs that were not there, for the caller to keep; `keep` is called with
// them before the note that held them goes, so a crash between the two loses
// nothing. Of two tools that look at once, one mends each note: the lock of a
// note is taken before it is read and it is removed before the lock is let go.
//
// A note that is not whole, too large, not the user's own, or asks for a
// level above MaxNoteLevel is not used at all; one whose levels do not fit
// an output is not used on that output. Either is renamed to NAME.rejected
// (kept for the user to look at, never read again) and told to `refused`.
std::vector<SavedOutput> MendLeftNotes(const std::string& folder, const std::string& ownId,
                                       const KeptOutputOpener& open,
                                       const std::function<void(const std::vector<SavedOutput>&)>& keep,
                                       const std::function<void(const NoteRefusal&)>& refused = {});

// Offers each output its saved levels (MendOutput), all outputs side by
// side. An output that is there but not at the held level is looked at again
// for a few seconds: a server that has just come back puts its remembered
// levels on its outputs a moment after it shows them. One that is not there
// is looked at again only for `awayWait`: at a start it is an unplugged
// output, and waiting for it would hold the window's own hold back.
MendReport MendOutputs(const std::vector<SavedOutput>& outputs, const KeptOutputOpener& open,
                       std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds awayWait = std::chrono::milliseconds(0));
