// The single-instance socket as a later start and as a stray peer talk to
// it: the launcher's tokens reach the running window, and nothing but a
// short printable token ever does.
#include "desktop/single_instance.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

namespace {

struct Holder {
    QTemporaryDir folder;
    SingleInstance first{folder.path()};
    std::vector<Activation> requests;

    Holder()
    {
        EXPECT_EQ(first.Take(), SingleInstance::Claim::First);
        QObject::connect(&first, &SingleInstance::activationRequested,
                         [this](const Activation& activation) { requests.push_back(activation); });
    }

    // A later start, on a thread of its own while this one serves.
    SingleInstance::Claim SecondStart(const Activation& activation)
    {
        auto claim = std::async(std::launch::async, [&] {
            SingleInstance second(folder.path());
            return second.Take(activation, 3000);
        });
        while (claim.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return claim.get();
    }
};

TEST(SingleInstance, ASecondStartHandsOnItsLaunchersTokens)
{
    struct Case {
        const char* name;
        Activation sent;
        Activation received;
    };
    const QString tooLong(300, QLatin1Char('a'));
    const Case cases[] = {
        {"from a terminal: none", {}, {}},
        {"X11 launcher", {"gnome-shell/Ondrix/4242-0-host_TIME123456", ""},
         {"gnome-shell/Ondrix/4242-0-host_TIME123456", ""}},
        {"Wayland launcher", {"", "a1b2c3d4-e5f6"}, {"", "a1b2c3d4-e5f6"}},
        {"both", {"id_TIME7", "tok"}, {"id_TIME7", "tok"}},
        // Tokens go into X11 messages and the environment: a line break, a
        // space or a non-ASCII character, or a token too long for any
        // launcher, is not handed on.
        {"a line break cannot add a line", {"id\nxdg-activation-token evil", ""}, {}},
        {"a space", {"id with space", ""}, {}},
        {"non-ASCII", {"", QString::fromUtf8("tök")}, {}},
        {"too long", {tooLong, ""}, {}},
    };
    Holder holder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        holder.requests.clear();
        EXPECT_EQ(holder.SecondStart(c.sent), SingleInstance::Claim::Answered);
        ASSERT_EQ(holder.requests.size(), 1u);
        EXPECT_EQ(holder.requests[0].startupId.toStdString(), c.received.startupId.toStdString());
        EXPECT_EQ(holder.requests[0].xdgActivationToken.toStdString(), c.received.xdgActivationToken.toStdString());
    }
}

// A peer that is not a start of the tool's: whatever it writes, the window
// is not asked for with its bytes, and one that never finishes is dropped,
// so the next start is answered all the same.
TEST(SingleInstance, AStrayPeerGetsNothingThrough)
{
    Holder holder;
    const QByteArray writes[] = {
        "hello\nend\n",                                            // not a request
        "raise\nstartup-id a b\nxdg-activation-token \x01\nend\n", // tokens that are not printable
        QByteArray("raise\n") + QByteArray(8000, 'x'),              // a flood
        "raise\n",                                                 // never ends
    };
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (const QByteArray& bytes : writes) {
        auto peer = std::make_unique<QLocalSocket>();
        peer->connectToServer(holder.folder.filePath(QStringLiteral("ondrix.socket")));
        ASSERT_TRUE(peer->waitForConnected(2000));
        peer->write(bytes);
        peer->flush();
        peers.push_back(std::move(peer));
    }
    // Past the server's deadline for an unfinished request.
    QTest::qWait(2500);
    for (const Activation& request : holder.requests) {
        EXPECT_TRUE(request.startupId.isEmpty());
        EXPECT_TRUE(request.xdgActivationToken.isEmpty());
    }
    EXPECT_LE(holder.requests.size(), 1u) << "only the request with unprintable tokens is one";
    for (const auto& peer : peers)
        EXPECT_NE(peer->state(), QLocalSocket::ConnectedState) << "no stray peer is still connected";
    holder.requests.clear();
    EXPECT_EQ(holder.SecondStart({"id_TIME1", ""}), SingleInstance::Claim::Answered);
    ASSERT_EQ(holder.requests.size(), 1u);
    EXPECT_EQ(holder.requests[0].startupId.toStdString(), "id_TIME1");
}

} // namespace
