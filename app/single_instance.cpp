#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

constexpr int ConnectTimeoutMs = 200;
constexpr int AnswerTimeoutMs = 2000;
constexpr int RetryMs = 50;
// Sent by a later start; whatever a peer sends, the answer is the same.
const QByteArray Request = "raise\n";
const QByteArray Acknowledgement = "ok\n";

} // namespace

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

SingleInstance::Claim SingleInstance::Take(int waitMs)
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
            socket.write(Request);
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
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // What the peer says is not read: any connection asks for the window.
        emit activationRequested();
        peer->write(Acknowledgement);
        peer->flush();
        peer->disconnectFromServer();
    }
}
