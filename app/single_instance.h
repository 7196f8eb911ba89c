#pragma once

#include "app/activation.h"

#include <QLockFile>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One running tool per user: the first start holds a lock file in the
// user's runtime folder and listens on a local socket beside it; a later
// start finds the lock taken, asks the holder to come to the front,
// handing on its launcher's activation tokens, and ends. The lock is taken
// with an exclusive create, so of two tools started at once exactly one
// wins; a lock left by a tool that was killed is taken over.
//
// The socket is a plain local stream socket watched by the event loop, so
// the start loads no network stack for it.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,    // this is the only one: go on
        Answered, // another one runs and was asked to come to the front
        Silent,   // another one holds the lock but does not answer
        Stopped,  // told to stop while waiting for the holder
    };

    // How long a later start waits for a holder that is starting up.
    static constexpr int HolderStartupMs = 5000;

    // `folder` holds the lock and the socket: the user's runtime folder.
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most `waitMs` while the holder is still starting up.
    // `activation` goes to the holder, whose window may then take the focus.
    // `stopped`, asked between tries, ends the wait early.
    Claim Take(const Activation& activation = {}, int waitMs = HolderStartupMs, bool (*stopped)() = nullptr);

    // The runtime folder of the user, as the desktop defines it.
    static QString UserFolder();

signals:
    // Another start of the tool asked for the window.
    void activationRequested(const Activation& activation);

private:
    void Listen();
    void Answer();
    void Serve(int peer);

    QString socketPath_;
    QLockFile lock_;
    int listener_ = -1;
    QSocketNotifier* incoming_ = nullptr;
};
