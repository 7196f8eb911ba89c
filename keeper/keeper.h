#pragma once

#include "guard/output_level_guard.h"
#include "keeper/note_folder.h"

#include <string>
#include <vector>

// The window's line to its keeper: a small process of the tool's own, forked
// at the very top of main while the process still has one thread, that lives
// on when the window process ends in any way.
//
// The keeper is told the saved levels of every output held, and keeps them
// in the note on disk. When the window ends after StandDown, the keeper
// leaves the levels alone (the window put them back) and keeps in the note
// only those the window could not reach. When the window ends any other way
// (a kill, a crash, a lost display, a close whose restore the server did not
// confirm), the keeper sees its end of the socket close, offers every saved
// level back (MendOutput), waits for an absent server up to KeeperServerWait,
// and ends. It holds no window and no lock but its note's, and touches no
// level before the window has ended.
class KeeperLink {
public:
    KeeperLink() = default; // no keeper: tells nobody
    KeeperLink(int socket, std::string id) : socket_(socket), id_(std::move(id)) {}
    KeeperLink(KeeperLink&& other) noexcept;
    KeeperLink& operator=(KeeperLink&&) = delete;
    ~KeeperLink();

    // Names this tool's note; unique to the process.
    const std::string& Id() const { return id_; }

    // Every output whose saved levels are out now, replacing what was told.
    void Tell(const std::vector<SavedOutput>& outputs);
    // The window put the levels back itself; `stillOut` are those it could
    // not (their outputs were away), for the note. Nothing is told after it.
    void StandDown(const std::vector<SavedOutput>& stillOut);

private:
    void Send(const std::string& text);

    int socket_ = -1;
    std::string id_;
};

// How long a keeper waits for a sound server that is away when its window
// ends: a server restart, or a session that is tearing down and bringing up
// its sound, takes seconds; a server gone for longer is not coming back
// for this session, and the note keeps the levels for the next start.
inline constexpr auto KeeperServerWait = std::chrono::seconds(30);
// How long a keeper looks for an output the server does not show: one that
// has just come back after a restart shows its outputs a moment after it
// answers (PipeWire's null sinks are made by a client after the server is
// up), while an output unplugged stays away and waits in the note.
inline constexpr auto KeeperAwayWait = std::chrono::seconds(3);

// Forks the keeper, which keeps its note in `folder`, or in `fallback` where
// `folder` takes none (read-only, full, not the user's own). Call before any
// thread exists: the keeper is a copy of the process at this point and runs
// no code but its own. An empty or not-running link when it could not be
// started.
KeeperLink StartKeeper(const std::string& folder, KeptOutputOpener open, const std::string& fallback = {});
