#include "keeper/note_folder.h"

#include "keeper/levels_note.h"
#include "mixer/audio_mixer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a start waits for a keeper that is putting its window's levels
// back. Once the server answers that takes a few round trips (milliseconds);
// a keeper still waiting for an absent server keeps its note, and whoever
// starts after it finds the note with the keeper gone.
constexpr auto KeeperFinishWait = std::chrono::seconds(2);
// How often the lock of such a keeper is tried meanwhile; flock has no
// timeout of its own.
constexpr auto LockRetry = std::chrono::milliseconds(20);
// How long a start waits for a sound server to answer before it keeps a
// note's output for later: a running server answers within milliseconds.
constexpr auto ServerAnswerWait = std::chrono::seconds(2);
// How long an output that does not show the held level is watched before
// it is left alone: a server that comes back after a restart or a stop
// shows its outputs first and puts their remembered levels on them a moment
// later (WirePlumber: within a second here).
constexpr auto ServerSettle = std::chrono::seconds(3);
// How often an output that is still settling is looked at again.
constexpr auto SettleLook = std::chrono::milliseconds(50);

constexpr const char* NotePrefix = "levels-";
constexpr const char* NoteSuffix = ".note";
constexpr const char* RejectedSuffix = ".rejected";

struct Fd {
    explicit Fd(int fd) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Nobody but the user may have put it there or change it.
bool OwnAndPrivate(const struct stat& status)
{
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The note's text, read only when it is a file of the user's own no larger
// than a note can be; otherwise why not.
struct NoteText {
    bool read = false;
    bool missing = false; // no note of that name (mended by whoever held the lock before)
    std::string text;
    std::string fault;
};

NoteText ReadNote(int folder, const std::string& name)
{
    NoteText note;
    // Not through a link, and never waiting on a FIFO put in its place.
    Fd file(openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        note.missing = errno == ENOENT;
        note.fault = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return note;
    }
    struct stat status {};
    if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        note.fault = "it is not a plain file";
        return note;
    }
    if (!OwnAndPrivate(status)) {
        note.fault = "it is not the user's own, or others may write it";
        return note;
    }
    if (static_cast<std::size_t>(status.st_size) > MaxNoteBytes) {
        note.fault = "it is larger than a note can be (" + std::to_string(status.st_size) + " bytes)";
        return note;
    }
    // One byte more than a note may have: a file that grew meanwhile is
    // caught by its size too.
    std::string text(MaxNoteBytes + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = read(file.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            note.fault = std::strerror(errno);
            return note;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > MaxNoteBytes) {
        note.fault = "it is larger than a note can be";
        return note;
    }
    text.resize(done);
    note.read = true;
    note.text = std::move(text);
    return note;
}

bool TakeLockBefore(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(LockRetry);
    }
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

} // namespace

int OpenNoteFolder(const std::string& folder)
{
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    Fd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (directory.fd < 0)
        return -1;
    struct stat status {};
    if (fstat(directory.fd, &status) != 0 || !OwnAndPrivate(status)) {
        errno = EPERM;
        return -1;
    }
    const int fd = directory.fd;
    directory.fd = -1;
    return fd;
}

bool MakeNoteFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    // Each level of the path, as mkdir -p; the last one private to the user.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    Fd directory(OpenNoteFolder(folder));
    return directory.fd >= 0;
}

std::string LevelsNoteFolder()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/ondrix";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/ondrix";
    return {};
}

std::string RuntimeNoteFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::string(runtime) + "/ondrix";
    return {};
}

NoteFiles NoteFilesOf(const std::string& folder, const std::string& id)
{
    const std::string base = folder + "/" + NotePrefix + id;
    return {base + NoteSuffix, base + ".lock"};
}

bool WriteLevelsNote(const std::string& folder, const std::string& id, const std::vector<SavedOutput>& outputs)
{
    const std::string note = BaseName(NoteFilesOf(folder, id).note);
    if (outputs.empty()) {
        Fd directory(OpenNoteFolder(folder));
        return directory.fd < 0 ? errno == ENOENT : unlinkat(directory.fd, note.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (!MakeNoteFolder(folder))
        return false;
    Fd directory(OpenNoteFolder(folder));
    if (directory.fd < 0)
        return false;
    const std::string temporary = note + ".tmp";
    {
        Fd file(openat(directory.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.fd < 0 || !WriteAll(file.fd, FormatLevels(outputs)) || fsync(file.fd) != 0) {
            unlinkat(directory.fd, temporary.c_str(), 0);
            return false;
        }
    }
    if (renameat(directory.fd, temporary.c_str(), directory.fd, note.c_str()) != 0) {
        unlinkat(directory.fd, temporary.c_str(), 0);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    fsync(directory.fd);
    return true;
}

bool NoteFolderTakesNotes(const std::string& folder)
{
    if (!MakeNoteFolder(folder))
        return false;
    Fd directory(OpenNoteFolder(folder));
    if (directory.fd < 0)
        return false;
    const std::string probe = std::string(NotePrefix) + "probe-" + std::to_string(getpid()) + ".tmp";
    Fd file(openat(directory.fd, probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.fd < 0)
        return false;
    // As much as a note of a few outputs: a full folder refuses it.
    const bool written = WriteAll(file.fd, std::string(4096, '\n'));
    unlinkat(directory.fd, probe.c_str(), 0);
    return written;
}

std::vector<SavedOutput> MendReport::Kept() const
{
    std::vector<SavedOutput> kept = away;
    kept.insert(kept.end(), noAnswer.begin(), noAnswer.end());
    return kept;
}

namespace {

MendResult MendOne(const SavedOutput& output, const KeptOutputOpener& open,
                   std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds awayWait, bool& answered)
{
    std::unique_ptr<MixerDevice> device = open(output.output, deadline);
    answered = device != nullptr;
    if (!device)
        return MendResult::Absent;
    TAudioMixer mixer(std::move(device));
    MendResult result = MendOutput(mixer, output.levels);
    // Looks again at the device's copy of the server's state, which its
    // change reports keep current: no round trip, and only for a short
    // while after a first look that found the output unsettled.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::steady_clock::now() - start;
        const bool again = (result == MendResult::LeftAlone && waited < ServerSettle) ||
                           (result == MendResult::Absent && waited < awayWait);
        if (!again)
            return result;
        std::this_thread::sleep_for(SettleLook);
        result = MendOutput(mixer, output.levels);
    }
}

} // namespace

MendReport MendOutputs(const std::vector<SavedOutput>& outputs, const KeptOutputOpener& open,
                       std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds awayWait)
{
    struct Look {
        MendResult result = MendResult::Absent;
        bool answered = false;
    };
    // Side by side: an output that settles slowly, or a server that does
    // not answer, costs the others nothing.
    std::vector<std::future<Look>> looks;
    for (const SavedOutput& output : outputs)
        looks.push_back(std::async(std::launch::async, [&output, &open, deadline, awayWait] {
            Look look;
            look.result = MendOne(output, open, deadline, awayWait, look.answered);
            return look;
        }));
    MendReport report;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const Look look = looks[k].get();
        if (!look.answered)
            report.noAnswer.push_back(outputs[k]);
        else if (look.result == MendResult::Absent)
            report.away.push_back(outputs[k]);
        else if (look.result == MendResult::Refused)
            report.refused.push_back(outputs[k]);
    }
    return report;
}

std::vector<SavedOutput> MendLeftNotes(const std::string& folder, const std::string& ownId,
                                       const KeptOutputOpener& open,
                                       const std::function<void(const std::vector<SavedOutput>&)>& keep,
                                       const std::function<void(const NoteRefusal&)>& refused)
{
    Fd directory(OpenNoteFolder(folder));
    if (directory.fd < 0) {
        if (errno != ENOENT)
            std::fprintf(stderr, "ondrix: the notes of saved levels in %s are not used: the folder is not the user's "
                                 "own, others may write it, or it is a symbolic link\n",
                         folder.c_str());
        return {};
    }
    std::vector<std::string> ids;
    if (DIR* listing = fdopendir(dup(directory.fd))) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            const std::string prefix = NotePrefix, suffix = NoteSuffix;
            if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
                if (id != ownId)
                    ids.push_back(std::move(id));
            }
        }
        closedir(listing);
    }

    std::vector<SavedOutput> carried;
    for (const std::string& id : ids) {
        const NoteFiles files = NoteFilesOf(folder, id);
        const std::string noteName = BaseName(files.note), lockName = BaseName(files.lock);
        Fd lock(openat(directory.fd, lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (lock.fd < 0 || !TakeLockBefore(lock.fd, std::chrono::steady_clock::now() + KeeperFinishWait))
            continue; // its keeper lives on and is putting the levels back
        // Read only with the lock held: whoever held it before removed the
        // note if it mended it.
        const NoteText note = ReadNote(directory.fd, noteName);
        if (!note.missing) {
            NoteRefusal refusal{files.note, {}, {}, note.fault};
            if (note.read) {
                // A note that cannot be read whole is used not at all: no
                // level is put back on a guess.
                const auto outputs = ParseLevels(note.text);
                if (!outputs) {
                    refusal.reason = "it is cut short, damaged or not a note";
                } else {
                    for (const SavedOutput& output : *outputs)
                        refusal.outputs.push_back(output.output);
                    refusal.reason = NoteLevelsFault(*outputs);
                    if (refusal.reason.empty()) {
                        const MendReport report =
                            MendOutputs(*outputs, open, std::chrono::steady_clock::now() + ServerAnswerWait);
                        const auto kept = report.Kept();
                        carried.insert(carried.end(), kept.begin(), kept.end());
                        if (keep)
                            keep(carried);
                        refusal.outputs.clear();
                        for (const SavedOutput& output : report.refused)
                            refusal.outputs.push_back(output.output);
                        if (!refusal.outputs.empty())
                            refusal.reason = "its levels are for another number of channels than the output has";
                    }
                }
            }
            if (refusal.reason.empty()) {
                unlinkat(directory.fd, noteName.c_str(), 0);
            } else {
                // Kept for the user to look at, under a name no start reads.
                const std::string aside = noteName + RejectedSuffix;
                if (renameat(directory.fd, noteName.c_str(), directory.fd, aside.c_str()) == 0)
                    refusal.keptAs = folder + "/" + aside;
                std::fprintf(stderr, "ondrix: the note of saved levels %s is not used: %s%s%s\n", files.note.c_str(),
                             refusal.reason.c_str(), refusal.keptAs.empty() ? "" : "; it is kept as ",
                             refusal.keptAs.c_str());
                if (refused)
                    refused(refusal);
            }
        }
        unlinkat(directory.fd, lockName.c_str(), 0);
    }
    return carried;
}
