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
constexpr std::string_view EndLine = "\nend\n";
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

// Takes every whole message off the front of `buffer`.
void TakeMessages(std::string& buffer, Told& told, const std::string& folder, const std::string& id)
{
    for (;;) {
        if (buffer.compare(0, StandDownLine.size(), StandDownLine) == 0) {
            told.standDown = true;
            buffer.erase(0, StandDownLine.size());
            continue;
        }
        const std::size_t end = buffer.find(EndLine);
        if (end == std::string::npos)
            return;
        const std::size_t length = end + EndLine.size();
        if (const auto outputs = ParseLevels(std::string_view(buffer).substr(0, length))) {
            told.outputs = *outputs;
            if (!WriteLevelsNote(folder, id, told.outputs))
                std::fprintf(stderr, "ondrix: cannot write the note of saved levels in %s\n", folder.c_str());
        }
        buffer.erase(0, length);
    }
}

[[noreturn]] void RunKeeper(int socket, const std::string& folder, const std::string& id,
                            const KeptOutputOpener& open)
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

    const NoteFiles files = NoteFilesOf(folder, id);
    // Held for the keeper's life: a start that finds the note with this
    // lock free knows the keeper is gone.
    int lock = -1;
    if (!folder.empty() && MakeNoteFolder(folder)) {
        lock = ::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock >= 0)
            flock(lock, LOCK_EX | LOCK_NB); // a new file of its own name: nobody else holds it
    }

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
        TakeMessages(buffer, told, folder, id);
        if (buffer.size() > MaxMessage)
            buffer.clear();
    }

    std::vector<SavedOutput> stillOut = told.outputs;
    if (!told.standDown && !told.outputs.empty()) {
        stillOut = MendOutputs(told.outputs, open, std::chrono::steady_clock::now() + KeeperServerWait);
        for (const SavedOutput& output : stillOut)
            std::fprintf(stderr,
                         "ondrix: the levels of %s could not be put back (no answer within %lld s, or the "
                         "output is away); the next start of Ondrix puts them back\n",
                         output.output.c_str(), static_cast<long long>(KeeperServerWait.count()));
    }
    if (!folder.empty() && !WriteLevelsNote(folder, id, stillOut))
        std::fprintf(stderr, "ondrix: cannot write the note of saved levels in %s\n", folder.c_str());
    if (lock >= 0)
        std::remove(files.lock.c_str());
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

KeeperLink StartKeeper(const std::string& folder, KeptOutputOpener open)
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
            RunKeeper(sockets[1], folder, id, open);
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
