#pragma once

#include "desktop/activation.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QSocketNotifier;

// One running tool per user: the first start holds a local socket of the
// user's and answers on it; a later start finds it taken, asks the holder to
// come to the front, handing on its launcher's activation tokens, and ends.
//
// The socket is in the abstract namespace, named for the user and the
// runtime folder the environment names: it needs no folder that can be
// missing, full or another user's, and the kernel frees it when its holder
// ends, however it ends, so of two tools started at once exactly one wins.
// Anyone can connect to an abstract socket, or take its name first, so both
// ends check the other's user (SO_PEERCRED) on every connection and talk
// only to their own. Where another user holds the name, the runtime folder
// takes its place when it is the user's own (a lock and a socket there);
// the holder takes that lock too, so starts on either path meet.
//
// What passes on a connection is one framed request and one framed answer
// (FrameRequest, ParseFrame): a kind, a length within RequestLimit, and that
// many bytes. "raise" is the window's; SetHandler adds others.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,    // this is the only one: go on
        Answered, // another one runs and was asked to come to the front
        Silent,   // another one holds the socket but does not answer
        Stopped,  // told to stop while waiting for the holder
        Unsafe,   // another user holds the name and no folder is safely the user's
        Sending,  // another one is sending (ondrix send) and has no window
    };

    // How long a later start waits for a holder that is starting up.
    static constexpr int HolderStartupMs = 5000;
    // Far more than any request of the tool's takes; a peer that announces
    // more is not one of ours.
    static constexpr qsizetype RequestLimit = 4096;

    // `folder`: the user's runtime folder, where the lock goes when the
    // socket's name is taken by another user; `name`: the abstract socket's.
    explicit SingleInstance(const QString& folder, const QByteArray& name = DefaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most `waitMs` while the holder is still starting up.
    // `activation` goes to the holder, whose window may then take the focus.
    // `stopped`, asked between tries, ends the wait early.
    Claim Take(const Activation& activation = {}, int waitMs = HolderStartupMs, bool (*stopped)() = nullptr);

    // As Take, but asks the holder for nothing: for a send from the command
    // line. False when a tool of the user's holds it already (or no place
    // is safely the user's).
    bool TakeQuietly();
    // While set, a later start is told that a send is running ("raise" is
    // answered with Claim::Sending), and its window does not open.
    void SetSending(bool sending) { sending_ = sending; }

    // For a request of `kind` (not "raise") answered when something that lasts has ended
    // (a send): the connection stays open until `reply` is called, once,
    // with the answer's payload (nothing refuses it). Called after the asker
    // has gone, or a second time, it does nothing; an asker that goes
    // changes nothing of what the holder does.
    using Reply = std::function<void(const std::optional<QByteArray>& answer)>;
    using LaterHandler = std::function<void(const QByteArray& payload, Reply reply)>;
    void SetLaterHandler(const QByteArray& kind, LaterHandler handler);

    // What a request waited for to its end came to.
    struct Exchanged {
        enum class State {
            Answered, // `payload` holds the answer
            Refused,  // the holder does not take this request
            Lost,     // the holder took it and ended, or fell silent, before it answered
            Stopped,  // `stopped` said so while waiting
            Nobody,   // no tool of the user's holds the socket
        } state = State::Nobody;
        QByteArray payload;
    };
    // A request of `kind` to the running tool, without taking anything; a
    // refusal, a holder that went and no holder at all told apart. Waits up to `waitMs` for the answer, which may be up to
    // `answerLimit` bytes; `stopped`, asked every tenth of a second, ends
    // the wait early.
    Exchanged Exchange(const QByteArray& kind, const QByteArray& payload, int waitMs, bool (*stopped)(),
                       qsizetype answerLimit = RequestLimit) const;

    // The runtime folder of the user, as the desktop defines it (empty when
    // there is none Qt accepts).
    static QString UserFolder();
    // The abstract socket's name: the user's id and the runtime folder the
    // environment names (XDG_RUNTIME_DIR, else the temporary folder), so
    // that every start of the user's session meets there, and a test's
    // private runtime folder is a session of its own.
    static QByteArray DefaultName();

    // The one frame format of both directions.
    static QByteArray FrameRequest(const QByteArray& kind, const QByteArray& payload);
    struct Frame {
        enum class State { Incomplete, Bad, Whole } state = State::Incomplete;
        QByteArray kind;
        QByteArray payload;
    };
    static Frame ParseFrame(const QByteArray& bytes, qsizetype limit = RequestLimit);

signals:
    // Another start of the tool asked for the window.
    void activationRequested(const Activation& activation);

private:
    void Listen(int fd);
    void Answer(int listener);
    void Handle(const Frame& request, const Reply& reply);
    bool FolderSafe() const;
    QString SocketPath() const;
    int LockFolder(bool& heldByAnother) const;
    int ListenOnPath();
    Claim TryClaim(const QByteArray* request, bool (*stopped)());

    QString folder_;
    QByteArray name_;
    int abstract_ = -1;
    int pathListener_ = -1;
    int lockFd_ = -1;
    std::map<QByteArray, LaterHandler> laterHandlers_;
    bool sending_ = false;
};
