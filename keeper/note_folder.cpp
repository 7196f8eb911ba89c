#include "keeper/note_folder.h"

#include "keeper/levels_note.h"
#include "mixer/audio_mixer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

} // namespace

bool MakeNoteFolder(const std::string& folder)
{
    // Each level of the path, as mkdir -p; the last one private to the user.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

namespace {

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

std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

} // namespace

std::string LevelsNoteFolder()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/ondrix";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/ondrix";
    return {};
}

NoteFiles NoteFilesOf(const std::string& folder, const std::string& id)
{
    const std::string base = folder + "/" + NotePrefix + id;
    return {base + NoteSuffix, base + ".lock"};
}

bool WriteLevelsNote(const std::string& folder, const std::string& id, const std::vector<SavedOutput>& outputs)
{
    const NoteFiles files = NoteFilesOf(folder, id);
    if (outputs.empty())
        return std::remove(files.note.c_str()) == 0 || errno == ENOENT;
    if (!MakeNoteFolder(folder))
        return false;
    const std::string temporary = files.note + ".tmp";
    {
        Fd file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.fd < 0 || !WriteAll(file.fd, FormatLevels(outputs)) || fsync(file.fd) != 0) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), files.note.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    Fd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd >= 0)
        fsync(directory.fd);
    return true;
}

std::vector<SavedOutput> MendOutputs(const std::vector<SavedOutput>& outputs, const KeptOutputOpener& open,
                                     std::chrono::steady_clock::time_point deadline)
{
    std::vector<SavedOutput> away;
    for (const SavedOutput& output : outputs) {
        std::unique_ptr<MixerDevice> device = open(output.output, deadline);
        if (!device) {
            away.push_back(output);
            continue;
        }
        TAudioMixer mixer(std::move(device));
        MendResult result = MendOutput(mixer, output.levels);
        // Looks again at the device's copy of the server's state, which its
        // change reports keep current: no round trip, and only for a short
        // while after a first look that found the output unsettled.
        const auto settled = std::chrono::steady_clock::now() + ServerSettle;
        while (result != MendResult::Restored && std::chrono::steady_clock::now() < settled) {
            std::this_thread::sleep_for(SettleLook);
            result = MendOutput(mixer, output.levels);
        }
        if (result == MendResult::Absent)
            away.push_back(output);
    }
    return away;
}

std::vector<SavedOutput> MendLeftNotes(const std::string& folder, const std::string& ownId,
                                       const KeptOutputOpener& open,
                                       const std::function<void(const std::vector<SavedOutput>&)>& keep)
{
    std::vector<std::string> ids;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            const std::string prefix = NotePrefix, suffix = NoteSuffix;
            if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
                if (id != ownId)
                    ids.push_back(std::move(id));
            }
        }
        closedir(directory);
    }

    std::vector<SavedOutput> carried;
    for (const std::string& id : ids) {
        const NoteFiles files = NoteFilesOf(folder, id);
        Fd lock(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.fd < 0 || !TakeLockBefore(lock.fd, std::chrono::steady_clock::now() + KeeperFinishWait))
            continue; // its keeper lives on and is putting the levels back
        // Read only with the lock held: whoever held it before removed the
        // note if it mended it.
        const auto text = ReadFile(files.note);
        if (text) {
            // A note that cannot be read is dropped: no level is put back on
            // a guess.
            if (const auto outputs = ParseLevels(*text)) {
                const auto away = MendOutputs(*outputs, open, std::chrono::steady_clock::now() + ServerAnswerWait);
                carried.insert(carried.end(), away.begin(), away.end());
                if (keep)
                    keep(carried);
            }
            std::remove(files.note.c_str());
        }
        std::remove(files.lock.c_str());
    }
    return carried;
}
