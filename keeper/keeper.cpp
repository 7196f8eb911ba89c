#include "keeper/keeper.h"

#include "keeper/levels_note.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::string_view StandDownLine = "stand-down\n";
// A block's last line begins so (see FormatLevels).
constexpr std::string_view EndLine = "\nend ";
// The window's messages are a few lines; anything longer is not its own.
constexpr std::size_t MaxMessage = 1 << 20;

// Unique to this process for as long as the machine runs: a pid is reused,
// a pid with its start time is not.
std::string ProcessId()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return std::to_string(getpid()) + "-" + std::to_string(ms);
}

// What the keeper knows, from the window's messages.
struct Told {
    std::vector<SavedOutput> outputs;
    bool standDown = false;
};

// Where the keeper keeps its note: the state folder, else the runtime
// folder, each with the lock that says the keeper lives; the lock is taken
// before a note is first written there, so no start mends a note of a
// keeper that is still at work.
class NotePlaces {
public:
    NotePlaces(const std::string& folder, const std::string& fallback, std::string id) : id_(std::move(id))
    {
        for (const std::string* path : {&folder, &fallback})
            if (!path->empty())
                places_.push_back({*path, -1});
        if (!places_.empty())
            TakeLock(places_.front());
    }

    // Keeps the note in the first place that takes it, and takes it out of
    // the others, so no older note is found beside it.
    void Write(const std::vector<SavedOutput>& outputs)
    {
        if (places_.empty())
            return;
        bool kept = false;
        for (Place& place : places_) {
            if (kept || outputs.empty() || !TakeLock(place) || !WriteLevelsNote(place.folder, id_, outputs)) {
                WriteLevelsNote(place.folder, id_, {});
                continue;
            }
            kept = true;
            if (&place != &places_.front() && !warned_) {
                std::fprintf(stderr,
                             "ondrix: the note of saved levels cannot be written in %s; it is kept in %s, which "
                             "does not outlive the machine's end\n",
                             places_.front().folder.c_str(), place.folder.c_str());
                warned_ = true;
            }
        }
        if (!kept && !outputs.empty())
            std::fprintf(stderr, "ondrix: cannot write the note of saved levels in %s\n", places_.front().folder.c_str());
    }

    ~NotePlaces()
    {
        for (const Place& place : places_)
            if (place.lock >= 0) {
                std::remove(NoteFilesOf(place.folder, id_).lock.c_str());
                close(place.lock);
            }
    }

private:
    struct Place {
        std::string folder;
        int lock;
    };

    bool TakeLock(Place& place)
    {
        if (place.lock >= 0)
            return true;
        if (!MakeNoteFolder(place.folder))
            return false;
        const int fd = ::open(NoteFilesOf(place.folder, id_).lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        // A new file of its own name: nobody else holds it.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        place.lock = fd;
        return true;
    }

    std::string id_;
    std::vector<Place> places_;
    bool warned_ = false;
};

// Takes every whole message off the front of `buffer`.
void TakeMessages(std::string& buffer, Told& told, NotePlaces& places)
{
    for (;;) {
        if (buffer.compare(0, StandDownLine.size(), StandDownLine) == 0) {
            told.standDown = true;
            buffer.erase(0, StandDownLine.size());
            continue;
        }
        const std::size_t endLine = buffer.find(EndLine);
        const std::size_t end = endLine == std::string::npos ? endLine : buffer.find('\n', endLine + 1);
        if (end == std::string::npos)
            return;
        const std::size_t length = end + 1;
        if (const auto outputs = ParseLevels(std::string_view(buffer).substr(0, length))) {
            told.outputs = *outputs;
            places.Write(told.outputs);
        }
        buffer.erase(0, length);
    }
}

void SayWhatIsLeft(const MendReport& report)
{
    for (const SavedOutput& output : report.noAnswer)
        std::fprintf(stderr,
                     "ondrix: the levels of %s could not be put back: its sound system did not answer within %lld "
                     "s; the next start of Ondrix puts them back\n",
                     output.output.c_str(), static_cast<long long>(KeeperServerWait.count()));
    for (const SavedOutput& output : report.away)
        std::fprintf(stderr,
                     "ondrix: the levels of %s could not be put back: the output is not there; the next start "
                     "of Ondrix puts them back\n",
                     output.output.c_str());
    for (const SavedOutput& output : report.refused)
        std::fprintf(stderr, "ondrix: the levels of %s were not put back: they do not fit the output\n",
                     output.output.c_str());
}

[[noreturn]] void RunKeeper(int socket, const std::string& folder, const std::string& fallback,
                            const std::string& id, const KeptOutputOpener& open)
{
    prctl(PR_SET_NAME, "ondrix-keeper");
    // Out of the terminal's session: a Ctrl+C or a hang-up meant for the
    // window does not end the keeper with it. A termination meant for the
    // keeper itself ends it; the note stays for the next start.
    setsid();
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // Nothing of the launcher's but the error stream: a line goes there
    // when the keeper gives up.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    if (socket != 3) {
        dup2(socket, 3);
        socket = 3;
    }
    close_range(4, ~0U, 0);

    // Its locks are held for the keeper's life: a start that finds a note
    // with its lock free knows the keeper is gone.
    {
    NotePlaces places(folder, fallback, id);

    Told told;
    std::string buffer;
    char chunk[4096];
    for (;;) {
        // Blocks until the window says something or its end of the socket
        // closes, which is the moment the window process ends, however it
        // ends; no deadline, as the window may run for days.
        const ssize_t n = read(socket, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        TakeMessages(buffer, told, places);
        if (buffer.size() > MaxMessage)
            buffer.clear();
    }

    std::vector<SavedOutput> stillOut = told.outputs;
    if (!told.standDown && !told.outputs.empty()) {
        // A server that comes back after a restart shows an output a moment
        // after it answers: an output not there yet is looked for a while.
        const MendReport report =
            MendOutputs(told.outputs, open, std::chrono::steady_clock::now() + KeeperServerWait, KeeperAwayWait);
        SayWhatIsLeft(report);
        stillOut = report.Kept();
    }
    places.Write(stillOut);
    }
    _exit(0);
}

} // namespace

KeeperLink::KeeperLink(KeeperLink&& other) noexcept : socket_(other.socket_), id_(std::move(other.id_))
{
    other.socket_ = -1;
}

KeeperLink::~KeeperLink()
{
    if (socket_ >= 0)
        close(socket_);
}

void KeeperLink::Send(const std::string& text)
{
    if (socket_ < 0)
        return;
    std::size_t done = 0;
    while (done < text.size()) {
        // Never blocks and never raises SIGPIPE: a message is a few hundred
        // bytes into a socket the keeper drains at once, and a keeper that
        // is gone leaves the window to run on alone.
        const ssize_t n = send(socket_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "ondrix: the keeper of the saved levels does not listen; they are kept no more\n");
            close(socket_);
            socket_ = -1;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void KeeperLink::Tell(const std::vector<SavedOutput>& outputs)
{
    Send(FormatLevels(outputs));
}

void KeeperLink::StandDown(const std::vector<SavedOutput>& stillOut)
{
    Send(FormatLevels(stillOut) + std::string(StandDownLine));
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

KeeperLink StartKeeper(const std::string& folder, KeptOutputOpener open, const std::string& fallback)
{
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        std::perror("ondrix: cannot start the keeper of the saved levels");
        return {};
    }
    const std::string id = ProcessId();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("ondrix: cannot start the keeper of the saved levels");
        close(sockets[0]);
        close(sockets[1]);
        return {};
    }
    if (pid == 0) {
        close(sockets[0]);
        // The copy of the tool never comes back into the tool's start,
        // whatever goes wrong in it: an exception would leave through main,
        // which catches nothing, and abort it with a core. What it was told
        // is in the note, which the next start mends.
        try {
            RunKeeper(sockets[1], folder, fallback, id, open);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ondrix: the keeper of the saved levels failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "ondrix: the keeper of the saved levels failed\n");
        }
        _exit(1);
    }
    close(sockets[1]);
    return {sockets[0], id};
}
