#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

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
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::Answer);
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: a start that takes the lock next
    // finds no socket of ours left.
    server_.close();
}

QString SingleInstance::UserFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Claim SingleInstance::Take(const Activation& activation, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (lock_.tryLock(0)) {
            // Ours now: a socket left behind belongs to a tool that is gone.
            QLocalServer::removeServer(socketPath_);
            if (!server_.listen(socketPath_))
                qWarning("ondrix: cannot listen on %s: %s", qPrintable(socketPath_),
                         qPrintable(server_.errorString()));
            return Claim::First;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            // No runtime folder to lock in: run without the check rather
            // than not at all.
            qWarning("ondrix: cannot lock %s; not checking for a running Ondrix", qPrintable(lock_.fileName()));
            return Claim::First;
        }
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(ConnectTimeoutMs)) {
            socket.write(Request(activation));
            socket.waitForBytesWritten(AnswerTimeoutMs);
            // The answer comes once the window has been brought up.
            if (socket.waitForReadyRead(AnswerTimeoutMs) && socket.readAll().startsWith(Acknowledgement.trimmed()))
                return Claim::Answered;
        }
        if (deadline.hasExpired())
            return Claim::Silent;
        // The holder is starting (not yet listening) or ending (lock not yet
        // released): try again.
        QThread::msleep(RetryMs);
    }
}

void SingleInstance::Answer()
{
    while (QLocalSocket* peer = server_.nextPendingConnection())
        Serve(peer);
}

void SingleInstance::Serve(QLocalSocket* peer)
{
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    auto* deadline = new QTimer(peer);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, peer, [peer] { peer->abort(); });
    deadline->start(RequestTimeoutMs);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, deadline] {
        if (!deadline->isActive())
            return; // answered already
        if (peer->bytesAvailable() > RequestLimit) {
            deadline->stop();
            peer->abort();
            return;
        }
        if (!peer->canReadLine())
            return;
        const QList<QByteArray> lines = peer->peek(RequestLimit).split('\n');
        if (!lines.contains(End))
            return; // more to come
        deadline->stop();
        if (lines.value(0) != Raise) {
            peer->abort();
            return;
        }
        Activation activation;
        for (const QByteArray& line : lines) {
            if (line.startsWith(StartupIdKey))
                activation.startupId = CheckedToken(line.mid(StartupIdKey.size()));
            else if (line.startsWith(XdgTokenKey))
                activation.xdgActivationToken = CheckedToken(line.mid(XdgTokenKey.size()));
        }
        emit activationRequested(activation);
        peer->write(Acknowledgement);
        peer->flush();
        peer->disconnectFromServer();
    });
    // What came with the connection, before this handler was in place.
    QMetaObject::invokeMethod(
        peer, [peer] { if (peer->bytesAvailable() > 0) emit peer->readyRead(); }, Qt::QueuedConnection);
}
