#include "desktop/single_instance.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int ConnectTimeoutMs = 200;
constexpr int AnswerTimeoutMs = 2000;
constexpr int RetryMs = 50;
// A later start writes its whole request at once, right after it connects;
// a peer that has not finished it by then is not waited for any longer,
// so that it cannot hold a connection of the window's open.
constexpr int RequestTimeoutMs = 2000;
// A frame's first line: a kind and a length.
constexpr qsizetype KindLimit = 32;
constexpr qsizetype HeaderLimit = KindLimit + 1 + 10 + 1;
// Launchers' tokens are short printable strings (a startup id with its
// time stamp, a compositor's serial or UUID).
constexpr qsizetype TokenLimit = 256;

const QByteArray Raise = "raise";
// A request no tool handles: its refusal tells a quiet taker whether the
// holder is the user's own.
const QByteArray Ping = "ping";
// The payload of the answer to a "raise" from a holder that is sending from
// the command line and has no window to bring up.
const QByteArray SendingAnswer = "sending";
const QByteArray Ok = "ok";
const QByteArray Refused = "refused";
// The lines of a "raise": one per token the later start has.
const QByteArray StartupIdKey = "startup-id ";
const QByteArray XdgTokenKey = "xdg-activation-token ";

// A token goes into the environment and into X11 messages: only printable
// ASCII without spaces is handed on, anything else is dropped.
QString CheckedToken(const QByteArray& value)
{
    if (value.isEmpty() || value.size() > TokenLimit)
        return {};
    for (const char c : value)
        if (c <= ' ' || c > '~')
            return {};
    return QString::fromLatin1(value);
}

QByteArray RaisePayload(const Activation& activation)
{
    QByteArray payload;
    if (!CheckedToken(activation.startupId.toLatin1()).isEmpty())
        payload += StartupIdKey + activation.startupId.toLatin1() + '\n';
    if (!CheckedToken(activation.xdgActivationToken.toLatin1()).isEmpty())
        payload += XdgTokenKey + activation.xdgActivationToken.toLatin1() + '\n';
    return payload;
}

Activation ParseRaise(const QByteArray& payload)
{
    Activation activation;
    for (const QByteArray& line : payload.split('\n')) {
        if (line.startsWith(StartupIdKey))
            activation.startupId = CheckedToken(line.mid(StartupIdKey.size()));
        else if (line.startsWith(XdgTokenKey))
            activation.xdgActivationToken = CheckedToken(line.mid(XdgTokenKey.size()));
    }
    return activation;
}

struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The abstract socket `name`: a nul byte, then the name, no nul after it.
std::optional<Address> AbstractAddress(const QByteArray& name)
{
    Address a;
    a.address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() + 1 > static_cast<qsizetype>(sizeof a.address.sun_path))
        return std::nullopt;
    std::memcpy(a.address.sun_path + 1, name.constData(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

std::optional<Address> PathAddress(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    Address a;
    a.address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= static_cast<qsizetype>(sizeof a.address.sun_path))
        return std::nullopt;
    std::memcpy(a.address.sun_path, name.constData(), name.size());
    a.length = sizeof a.address;
    return a;
}

// The user at the other end of a local socket; -1 when the kernel does not say.
uid_t PeerUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

// Waits until `fd` is ready for `events`, or the deadline passes, or
// `stopped` says so (asked every tenth of a second).
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline, bool (*stopped)() = nullptr)
{
    for (;;) {
        if (stopped && stopped())
            return false;
        const qint64 left = deadline.remainingTime();
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(stopped && left > 100 ? 100 : left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && deadline.hasExpired())
            return false;
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// What a later start found at an address.
enum class Asked {
    Answered, // a tool of the user's answered (`answer` holds its frame)
    Foreign,  // another user holds it: nothing was sent
    Silent,   // a tool of the user's took the request and did not answer
    Nobody,   // nothing listens there
};

// A later start's side: connects, makes sure the other end is the user's
// own, sends the request and reads the answer, each step within its
// deadline.
Asked AskAt(const Address& at, const QByteArray& request, SingleInstance::Frame& answer, int answerMs,
            bool (*stopped)(), qsizetype answerLimit = SingleInstance::RequestLimit)
{
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return Asked::Nobody;
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) {
        // A full backlog: the holder is busy, not gone.
        if (errno != EAGAIN && errno != EINPROGRESS)
            return Asked::Nobody;
        int error = 0;
        socklen_t length = sizeof error;
        if (!WaitFor(socket.get(), POLLOUT, QDeadlineTimer(ConnectTimeoutMs), stopped) ||
            getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Asked::Silent;
    }
    // The launcher's tokens go to no one but the user's own tool.
    if (PeerUser(socket.get()) != geteuid())
        return Asked::Foreign;
    const QDeadlineTimer deadline(answerMs);
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = send(socket.get(), request.constData() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Asked::Silent;
        else if (!WaitFor(socket.get(), POLLOUT, deadline, stopped))
            return Asked::Silent;
    }
    // The answer comes once the window has been brought up.
    QByteArray bytes;
    for (;;) {
        answer = SingleInstance::ParseFrame(bytes, answerLimit);
        if (answer.state == SingleInstance::Frame::State::Whole)
            return Asked::Answered;
        if (answer.state == SingleInstance::Frame::State::Bad)
            return Asked::Silent;
        char chunk[512];
        const ssize_t n = recv(socket.get(), chunk, sizeof chunk, 0);
        if (n > 0)
            bytes.append(chunk, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return Asked::Silent;
        else if (!WaitFor(socket.get(), POLLIN, deadline, stopped))
            return Asked::Silent;
    }
}

// One connection to the holder: the request it reads, within the request's
// deadline and the frame's limits, and the answer it gets.
class Peer final : public QObject {
public:
    Peer(int fd, QObject* parent) : QObject(parent), fd_(fd), readable_(fd, QSocketNotifier::Read, this)
    {
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, &Peer::Drop);
        deadline_.start(RequestTimeoutMs);
        connect(&readable_, &QSocketNotifier::activated, this, &Peer::Read);
    }
    ~Peer() override
    {
        readable_.setEnabled(false);
        close(fd_);
    }

    // Called with the request once it is read whole; `reply` answers it,
    // then or later, with the answer's payload or nothing to refuse it.
    std::function<void(const SingleInstance::Frame&, const SingleInstance::Reply&)> onRequest;

private:
    void Read()
    {
        SingleInstance::Frame frame;
        for (;;) {
            char bytes[1024];
            const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
            if (n > 0) {
                request_.append(bytes, n);
                frame = SingleInstance::ParseFrame(request_);
                // Not one of ours, or more than its one request while it
                // waits for the answer.
                if (frame.state == SingleInstance::Frame::State::Bad || taken_)
                    return Drop();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            return Drop(); // gone, or broken
        }
        if (frame.state != SingleInstance::Frame::State::Whole)
            return; // more to come
        // Read whole: the request's deadline is over. The connection is
        // still watched, so that an asker that goes is let go at once.
        taken_ = true;
        deadline_.stop();
        onRequest(frame, [peer = QPointer<Peer>(this)](const std::optional<QByteArray>& answer) {
            if (peer)
                peer->Send(answer);
        });
    }

    void Send(const std::optional<QByteArray>& answer)
    {
        if (dropped_)
            return;
        const QByteArray reply = SingleInstance::FrameRequest(answer ? Ok : Refused, answer.value_or(QByteArray()));
        // The asker waits for it and reads as it comes: a long answer does
        // not fit the socket's buffer at once. One deadline for the whole
        // answer: an asker that reads slowly holds the window no longer.
        const QDeadlineTimer deadline(RequestTimeoutMs);
        for (qsizetype sent = 0; sent < reply.size();) {
            const ssize_t n = send(fd_, reply.constData() + sent, reply.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN && WaitFor(fd_, POLLOUT, deadline))
                continue;
            break;
        }
        Drop();
    }

    void Drop()
    {
        if (dropped_)
            return;
        dropped_ = true;
        deadline_.stop();
        readable_.setEnabled(false);
        shutdown(fd_, SHUT_RDWR);
        deleteLater();
    }

    int fd_;
    QSocketNotifier readable_;
    QTimer deadline_;
    QByteArray request_;
    bool taken_ = false;
    bool dropped_ = false;
};

} // namespace

Activation Activation::FromEnvironment()
{
    return {qEnvironmentVariable("DESKTOP_STARTUP_ID"), qEnvironmentVariable("XDG_ACTIVATION_TOKEN")};
}

QByteArray SingleInstance::FrameRequest(const QByteArray& kind, const QByteArray& payload)
{
    return kind + ' ' + QByteArray::number(payload.size()) + '\n' + payload;
}

SingleInstance::Frame SingleInstance::ParseFrame(const QByteArray& bytes, qsizetype limit)
{
    Frame frame;
    const qsizetype newline = bytes.indexOf('\n');
    if (newline < 0) {
        if (bytes.size() > HeaderLimit)
            frame.state = Frame::State::Bad;
        return frame;
    }
    frame.state = Frame::State::Bad;
    const QByteArray header = bytes.left(newline);
    const qsizetype space = header.indexOf(' ');
    if (space <= 0 || space > KindLimit)
        return frame;
    const QByteArray kind = header.left(space);
    const QByteArray length = header.mid(space + 1);
    for (const char c : kind)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return frame;
    if (length.isEmpty() || length.size() > 10)
        return frame;
    for (const char c : length)
        if (c < '0' || c > '9')
            return frame;
    const qint64 size = length.toLongLong();
    if (size > limit)
        return frame;
    const qint64 whole = newline + 1 + size;
    if (bytes.size() > whole)
        return frame; // one request per connection
    if (bytes.size() < whole) {
        frame.state = Frame::State::Incomplete;
        return frame;
    }
    frame.state = Frame::State::Whole;
    frame.kind = kind;
    frame.payload = bytes.mid(newline + 1);
    return frame;
}

QByteArray SingleInstance::DefaultName()
{
    QByteArray session = qgetenv("XDG_RUNTIME_DIR");
    if (session.isEmpty())
        session = QFile::encodeName(QDir::tempPath());
    // A short fixed-length name whatever the path: FNV-1a over it.
    quint64 hash = 14695981039346656037ULL;
    for (const char c : session) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return "ondrix-" + QByteArray::number(static_cast<qulonglong>(geteuid())) + '-' +
           QByteArray::number(static_cast<qulonglong>(hash), 16);
}

SingleInstance::SingleInstance(const QString& folder, const QByteArray& name, QObject* parent)
    : QObject(parent), folder_(folder), name_(name)
{
}

SingleInstance::~SingleInstance()
{
    // The path socket goes before the lock: a start that takes the lock next
    // finds no socket of ours left.
    if (pathListener_ >= 0) {
        close(pathListener_);
        unlink(QFile::encodeName(SocketPath()).constData());
    }
    if (abstract_ >= 0)
        close(abstract_);
    if (lockFd_ >= 0)
        close(lockFd_);
}

QString SingleInstance::UserFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::SocketPath() const
{
    return QDir(folder_).filePath(QStringLiteral("ondrix.socket"));
}

bool SingleInstance::FolderSafe() const
{
    // An absolute folder of the user's own that only the user reaches; a
    // relative or empty one would be the current folder.
    if (folder_.isEmpty() || !QDir::isAbsolutePath(folder_))
        return false;
    struct stat info {};
    return lstat(QFile::encodeName(folder_).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

int SingleInstance::LockFolder(bool& heldByAnother) const
{
    heldByAnother = false;
    const QByteArray path = QFile::encodeName(QDir(folder_).filePath(QStringLiteral("ondrix.lock")));
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1; // a full or read-only folder
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        heldByAnother = errno == EWOULDBLOCK;
        close(fd);
        return -1;
    }
    return fd;
}

int SingleInstance::ListenOnPath()
{
    const std::optional<Address> at = PathAddress(SocketPath());
    const QByteArray path = QFile::encodeName(SocketPath());
    const int fd = at ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    // Ours now, as the lock is: a socket left behind belongs to a tool that
    // is gone.
    unlink(path.constData());
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at->address), at->length) != 0 ||
        chmod(path.constData(), S_IRUSR | S_IWUSR) != 0) {
        qWarning("ondrix: cannot listen on %s: %s", qPrintable(SocketPath()), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    Listen(fd);
    return fd;
}

SingleInstance::Claim SingleInstance::Take(const Activation& activation, int waitMs, bool (*stopped)())
{
    const QDeadlineTimer deadline(waitMs);
    const QByteArray request = FrameRequest(Raise, RaisePayload(activation));
    for (;;) {
        const Claim claim = TryClaim(&request, stopped);
        if (claim != Claim::Silent)
            return claim;
        if (stopped && stopped())
            return Claim::Stopped;
        if (deadline.hasExpired())
            return Claim::Silent;
        // The holder is starting (not yet answering) or ending (its name or
        // lock not yet free): try again.
        QThread::msleep(RetryMs);
    }
}

bool SingleInstance::TakeQuietly()
{
    return TryClaim(nullptr, nullptr) == Claim::First;
}

// One try at the claim. `raise` is what a holder of the user's is asked
// (null: it is asked nothing, only whether it is the user's own); Silent
// when a holder did not answer, or is going and the name not yet free.
SingleInstance::Claim SingleInstance::TryClaim(const QByteArray* raise, bool (*stopped)())
{
    const QByteArray request = raise ? *raise : FrameRequest(Ping, {});
    const auto answered = [raise](const Frame& answer) {
        if (!raise)
            return Claim::Answered;
        return answer.kind == Ok && answer.payload == SendingAnswer ? Claim::Sending : Claim::Answered;
    };
    const std::optional<Address> abstract = AbstractAddress(name_);
    {
        bool foreign = !abstract;
        if (abstract) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&abstract->address), abstract->length) == 0) {
                abstract_ = fd;
            } else {
                const bool taken = errno == EADDRINUSE;
                if (fd >= 0)
                    close(fd);
                Frame answer;
                switch (taken ? AskAt(*abstract, request, answer, AnswerTimeoutMs, stopped) : Asked::Foreign) {
                case Asked::Answered:
                    return answered(answer);
                case Asked::Foreign:
                    foreign = true;
                    break;
                case Asked::Silent:
                case Asked::Nobody:
                    break;
                }
            }
        }
        if (abstract_ >= 0 || foreign) {
            bool another = false;
            if (FolderSafe()) {
                lockFd_ = LockFolder(another);
                if (lockFd_ >= 0) {
                    if (abstract_ >= 0)
                        Listen(abstract_);
                    pathListener_ = ListenOnPath();
                    return Claim::First;
                }
            }
            if (another) {
                // A tool of the user's holds the folder's lock (it started
                // while another user held the name): it is the one.
                if (abstract_ >= 0) {
                    close(abstract_);
                    abstract_ = -1;
                }
                Frame answer;
                const std::optional<Address> path = PathAddress(SocketPath());
                if (path && AskAt(*path, request, answer, AnswerTimeoutMs, stopped) == Asked::Answered)
                    return answered(answer);
            } else if (abstract_ >= 0) {
                // No folder to lock in (missing, another user's, full): the
                // name alone is the lock.
                Listen(abstract_);
                return Claim::First;
            } else {
                qWarning("ondrix: another user holds the name %s, and no runtime folder is safely this user's",
                         name_.constData());
                return Claim::Unsafe;
            }
        }
        return Claim::Silent;
    }
}


void SingleInstance::SetLaterHandler(const QByteArray& kind, LaterHandler handler)
{
    laterHandlers_[kind] = std::move(handler);
}

SingleInstance::Exchanged SingleInstance::Exchange(const QByteArray& kind, const QByteArray& payload, int waitMs,
                                                   bool (*stopped)(), qsizetype answerLimit) const
{
    const QByteArray request = FrameRequest(kind, payload);
    const auto at = [&](const Address& address) -> std::optional<Exchanged> {
        Frame answer;
        switch (AskAt(address, request, answer, waitMs, stopped, answerLimit)) {
        case Asked::Answered:
            if (answer.kind == Ok)
                return Exchanged{Exchanged::State::Answered, answer.payload};
            return Exchanged{Exchanged::State::Refused, {}};
        case Asked::Silent:
            if (stopped && stopped())
                return Exchanged{Exchanged::State::Stopped, {}};
            return Exchanged{Exchanged::State::Lost, {}};
        case Asked::Foreign:
        case Asked::Nobody:
            break;
        }
        return std::nullopt;
    };
    if (const std::optional<Address> abstract = AbstractAddress(name_); abstract)
        if (const std::optional<Exchanged> answer = at(*abstract))
            return *answer;
    if (const std::optional<Address> path = PathAddress(SocketPath()); FolderSafe() && path)
        if (const std::optional<Exchanged> answer = at(*path))
            return *answer;
    return {};
}

void SingleInstance::Listen(int fd)
{
    if (listen(fd, SOMAXCONN) != 0) {
        qWarning("ondrix: cannot listen for later starts: %s", std::strerror(errno));
        return;
    }
    auto* incoming = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, [this, fd] { Answer(fd); });
}

void SingleInstance::Answer(int listener)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Anyone on the machine can reach an abstract socket: only the
        // user's own processes are heard.
        if (PeerUser(fd) != geteuid()) {
            close(fd);
            continue;
        }
        auto* peer = new Peer(fd, this);
        peer->onRequest = [this](const Frame& request, const Reply& reply) { Handle(request, reply); };
    }
}

void SingleInstance::Handle(const Frame& request, const Reply& reply)
{
    if (request.kind == Raise) {
        if (sending_)
            return reply(SendingAnswer);
        emit activationRequested(ParseRaise(request.payload));
        return reply(QByteArray());
    }
    if (const auto later = laterHandlers_.find(request.kind); later != laterHandlers_.end())
        return later->second(request.payload, reply);
    reply(std::nullopt);
}
