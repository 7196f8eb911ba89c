#include "desktop/session_bus.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// A running bus greets within a millisecond or so; a bus loaded by a login
// storm takes longer, but not this long. The window waits for it once.
constexpr std::chrono::milliseconds AnswerDeadline{300};

// What libdbus makes of an address nobody can connect to: an error at once,
// and no attempt to start a bus of its own (it does that only when the
// variable is not set at all).
constexpr const char* NoBus = "disabled:";

// The value of `key` in one address's "key=value,..." list, unescaped.
std::optional<std::string> Value(const std::string& entry, const std::string& key)
{
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::size_t at = colon + 1;
    while (at < entry.size()) {
        std::size_t end = entry.find(',', at);
        if (end == std::string::npos)
            end = entry.size();
        const std::string pair = entry.substr(at, end - at);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) {
            std::string value;
            for (std::size_t i = key.size() + 1; i < pair.size(); ++i) {
                if (pair[i] == '%' && i + 2 < pair.size()) {
                    value += static_cast<char>(std::strtol(pair.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    value += pair[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The local socket address of a "unix:path=" or "unix:abstract=" entry.
std::optional<std::pair<sockaddr_un, socklen_t>> LocalAddress(const std::string& entry)
{
    if (entry.compare(0, 5, "unix:") != 0)
        return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::optional<std::string> path = Value(entry, "path");
    const std::optional<std::string> abstract = Value(entry, "abstract");
    const std::string name = path ? *path : abstract ? *abstract : std::string();
    const std::size_t offset = path ? 0 : 1;
    if (name.empty() || name.size() + offset >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    return std::make_pair(address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                                          (path ? 1 : 0)));
}

long long RemainingMs(const timespec& end)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (end.tv_sec - now.tv_sec) * 1000LL + (end.tv_nsec - now.tv_nsec) / 1000000;
}

bool WaitFor(int fd, short events, const timespec& end)
{
    for (;;) {
        const long long left = RemainingMs(end);
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

SessionBus AskSessionBus(const std::string& address, std::chrono::milliseconds deadline)
{
    // libdbus tries the addresses in order; the first local one is the one
    // it ends up on whenever the bus runs on this machine.
    std::optional<std::pair<sockaddr_un, socklen_t>> local;
    for (std::size_t at = 0; at <= address.size() && !local;) {
        std::size_t end = address.find(';', at);
        if (end == std::string::npos)
            end = address.size();
        local = LocalAddress(address.substr(at, end - at));
        at = end + 1;
    }
    if (!local)
        return SessionBus::Unknown;

    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += deadline.count() / 1000;
    end.tv_nsec += (deadline.count() % 1000) * 1000000;
    if (end.tv_nsec >= 1000000000) {
        ++end.tv_sec;
        end.tv_nsec -= 1000000000;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return SessionBus::Unknown;
    SessionBus result = SessionBus::Silent;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&local->first), local->second) != 0) {
        int error = errno;
        socklen_t length = sizeof error;
        if (error == EAGAIN || error == EINPROGRESS) {
            // A full backlog: the bus is not taking connections now.
            if (!WaitFor(fd, POLLOUT, end) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = ETIMEDOUT;
        }
        if (error != 0) {
            // Nobody there: libdbus fails at once as well, nothing waits.
            close(fd);
            return error == ETIMEDOUT ? SessionBus::Silent : SessionBus::Unknown;
        }
    }
    // The handshake's first line: a nul byte, then an authentication that
    // every bus answers with OK or REJECTED at once.
    char uid[32];
    const int uidLength = std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (int i = 0; i < uidLength; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(uid[i]));
        hello += hex;
    }
    hello += "\r\n";
    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
        std::string answer;
        while (answer.find("\r\n") == std::string::npos && answer.size() < 512 && WaitFor(fd, POLLIN, end)) {
            char bytes[128];
            const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            if (n > 0)
                answer.append(bytes, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        if (answer.find("\r\n") != std::string::npos)
            result = SessionBus::Answers;
        else if (RemainingMs(end) > 0)
            result = SessionBus::Unknown; // it hung up: libdbus fails at once too
    }
    close(fd);
    return result;
}

void AvoidSilentSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || AskSessionBus(address, AnswerDeadline) != SessionBus::Silent)
        return;
    std::fprintf(stderr,
                 "ondrix: the session bus (%s) does not answer within %lld ms; this run does without it "
                 "(no screen reader, no input method over the bus)\n",
                 address, static_cast<long long>(AnswerDeadline.count()));
    setenv("DBUS_SESSION_BUS_ADDRESS", NoBus, 1);
    // Asked for by a test or a user; with no bus there is nothing to turn on.
    unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}
