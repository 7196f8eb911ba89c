#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <poll.h>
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
// Far more than a request with two tokens takes; a peer that sends more is
// not one of ours.
constexpr qsizetype RequestLimit = 4096;
// Launchers' tokens are short printable strings (a startup id with its
// time stamp, a compositor's serial or UUID).
constexpr qsizetype TokenLimit = 256;

// A request: "raise", a line per token the later start has, and "end".
const QByteArray Raise = "raise";
const QByteArray StartupIdKey = "startup-id ";
const QByteArray XdgTokenKey = "xdg-activation-token ";
const QByteArray End = "end";
const QByteArray Acknowledgement = "ok\n";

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

QByteArray Request(const Activation& activation)
{
    QByteArray request = Raise + '\n';
    if (!CheckedToken(activation.startupId.toLatin1()).isEmpty())
        request += StartupIdKey + activation.startupId.toLatin1() + '\n';
    if (!CheckedToken(activation.xdgActivationToken.toLatin1()).isEmpty())
        request += XdgTokenKey + activation.xdgActivationToken.toLatin1() + '\n';
    return request + End + '\n';
}

// False when the path does not fit a local socket's address.
bool AddressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    return true;
}

// Waits until `fd` is ready for `events`, or the deadline passes.
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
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

// A later start's side: connects to the holder's socket, sends the request
// and reads the acknowledgement, each step within its deadline.
bool AskHolder(const QString& socketPath, const Activation& activation)
{
    sockaddr_un address;
    if (!AddressOf(socketPath, address))
        return false;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return false;
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full backlog: the holder is busy, not gone.
        if (errno != EAGAIN && errno != EINPROGRESS)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (!WaitFor(socket.get(), POLLOUT, QDeadlineTimer(ConnectTimeoutMs)) ||
            getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    const QDeadlineTimer deadline(AnswerTimeoutMs);
    const QByteArray request = Request(activation);
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = send(socket.get(), request.constData() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (!WaitFor(socket.get(), POLLOUT, deadline))
            return false;
    }
    // The answer comes once the window has been brought up.
    QByteArray answer;
    while (answer.size() < Acknowledgement.size()) {
        char bytes[16];
        const ssize_t n = recv(socket.get(), bytes, sizeof bytes, 0);
        if (n > 0)
            answer.append(bytes, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        else if (!WaitFor(socket.get(), POLLIN, deadline))
            break;
    }
    return answer.startsWith(Acknowledgement.trimmed());
}

// One connection to the holder: the request it reads, within the request's
// deadline and size limit.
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

    // Called with every request read whole; the peer is answered and let go.
    std::function<void(const Activation&)> onRequest;

private:
    void Read()
    {
        for (;;) {
            char bytes[1024];
            const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
            if (n > 0) {
                request_.append(bytes, n);
                // Far more than a request with two tokens: not one of ours.
                if (request_.size() > RequestLimit)
                    return Drop();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            return Drop(); // gone, or broken
        }
        const QList<QByteArray> lines = request_.split('\n');
        if (!lines.contains(End))
            return; // more to come
        if (lines.value(0) != Raise)
            return Drop();
        Activation activation;
        for (const QByteArray& line : lines) {
            if (line.startsWith(StartupIdKey))
                activation.startupId = CheckedToken(line.mid(StartupIdKey.size()));
            else if (line.startsWith(XdgTokenKey))
                activation.xdgActivationToken = CheckedToken(line.mid(XdgTokenKey.size()));
        }
        onRequest(activation);
        send(fd_, Acknowledgement.constData(), Acknowledgement.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        Drop();
    }

    void Drop()
    {
        deadline_.stop();
        readable_.setEnabled(false);
        shutdown(fd_, SHUT_RDWR);
        deleteLater();
    }

    int fd_;
    QSocketNotifier readable_;
    QTimer deadline_;
    QByteArray request_;
};

} // namespace

Activation Activation::FromEnvironment()
{
    return {qEnvironmentVariable("DESKTOP_STARTUP_ID"), qEnvironmentVariable("XDG_ACTIVATION_TOKEN")};
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent),
      socketPath_(QDir(folder).filePath(QStringLiteral("ondrix.socket"))),
      lock_(QDir(folder).filePath(QStringLiteral("ondrix.lock")))
{
    // The lock is held as long as the window is open, hours perhaps; it is
    // stale only when its holder is gone.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: a start that takes the lock next
    // finds no socket of ours left.
    if (listener_ >= 0) {
        delete incoming_;
        close(listener_);
        unlink(QFile::encodeName(socketPath_).constData());
    }
}

QString SingleInstance::UserFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Claim SingleInstance::Take(const Activation& activation, int waitMs, bool (*stopped)())
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (lock_.tryLock(0)) {
            Listen();
            return Claim::First;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            // No runtime folder to lock in: run without the check rather
            // than not at all.
            qWarning("ondrix: cannot lock %s; not checking for a running Ondrix", qPrintable(lock_.fileName()));
            return Claim::First;
        }
        if (AskHolder(socketPath_, activation))
            return Claim::Answered;
        if (stopped && stopped())
            return Claim::Stopped;
        if (deadline.hasExpired())
            return Claim::Silent;
        // The holder is starting (not yet listening) or ending (lock not yet
        // released): try again.
        QThread::msleep(RetryMs);
    }
}

void SingleInstance::Listen()
{
    const QByteArray path = QFile::encodeName(socketPath_);
    sockaddr_un address;
    const int fd = AddressOf(socketPath_, address) ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    // Ours now: a socket left behind belongs to a tool that is gone. Only
    // the user reaches it, as only the user reaches the folder.
    unlink(path.constData());
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || listen(fd, SOMAXCONN) != 0) {
        qWarning("ondrix: cannot listen on %s: %s", qPrintable(socketPath_), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    listener_ = fd;
    incoming_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &SingleInstance::Answer);
}

void SingleInstance::Answer()
{
    for (;;) {
        const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer >= 0)
            Serve(peer);
        else if (errno != EINTR)
            return;
    }
}

void SingleInstance::Serve(int fd)
{
    auto* peer = new Peer(fd, this);
    peer->onRequest = [this](const Activation& activation) { emit activationRequested(activation); };
}
