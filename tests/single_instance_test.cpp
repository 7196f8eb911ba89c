// The single-instance socket as a later start and as a stray peer talk to
// it: the launcher's tokens reach the running window, nothing but a short
// printable token ever does, nothing but a framed request within its limit
// is heard, and a process of another user is neither heard nor told.
#include "desktop/single_instance.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A name of this test's own: other tests on the machine run tools of the
// same user.
QByteArray TestName()
{
    static int count = 0;
    return "ondrix-test-" + QByteArray::number(getpid()) + "-" + QByteArray::number(++count);
}

sockaddr_un Abstract(const QByteArray& name, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Serves the event loop until `done` is ready.
template <class T>
T Serving(std::future<T>& done)
{
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done.get();
}

struct Holder {
    QTemporaryDir folder;
    QByteArray name = TestName();
    SingleInstance first{folder.path(), name};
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
            SingleInstance second(folder.path(), name);
            return second.Take(activation, 3000);
        });
        return Serving(claim);
    }

    // Writes `bytes` as a peer that is not a start of the tool's; true when
    // the holder hung up on it (it reads nothing, or an answer and then the
    // end; a holder that hangs up with the peer's bytes unread resets the
    // connection, which is a hang-up too).
    std::future<bool> Stray(const QByteArray& bytes) const
    {
        return std::async(std::launch::async, [this, bytes] {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = 0;
            const sockaddr_un address = Abstract(name, length);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
                close(fd);
                return false;
            }
            send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
            timeval patience{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            char byte;
            ssize_t n;
            while ((n = recv(fd, &byte, 1, 0)) > 0) {
            }
            const bool reset = n < 0 && errno == ECONNRESET;
            close(fd);
            return n == 0 || reset;
        });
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
// is not asked for with its bytes, it is hung up on (at once, or at the
// deadline of one that never finishes), and the next start is answered all
// the same. A request longer than the limit is refused whole, even one
// that says so in its header and is otherwise well formed.
TEST(SingleInstance, AStrayPeerGetsNothingThrough)
{
    Holder holder;
    const QByteArray tokens = "startup-id id_TIME9\n";
    QByteArray longRequest;
    while (longRequest.size() <= SingleInstance::RequestLimit)
        longRequest += tokens;
    const std::pair<const char*, QByteArray> writes[] = {
        {"not a frame", "hello\nend\n"},
        {"a kind of capitals", "RAISE 0\n"},
        {"no length", "raise\n"},
        {"a length that is not a number", "raise -1\n"},
        {"more than it said", "raise 2\nabc"},
        {"a header that never ends", QByteArray(200, 'r')},
        {"a flood without a frame", QByteArray(8000, 'x')},
        {"longer than the limit", SingleInstance::FrameRequest("raise", longRequest)},
        {"says more than the limit", "raise 99999999\n" + tokens},
        {"never ends", "raise 100\nstartup-id id_TIME9\n"},
    };
    std::vector<std::future<bool>> peers;
    for (const auto& [name, bytes] : writes)
        peers.push_back(holder.Stray(bytes));
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(writes[i].first);
        EXPECT_TRUE(Serving(peers[i])) << "hung up on";
    }
    EXPECT_TRUE(holder.requests.empty()) << holder.requests.size() << " requests heard";
    EXPECT_EQ(holder.SecondStart({"id_TIME1", ""}), SingleInstance::Claim::Answered);
    ASSERT_EQ(holder.requests.size(), 1u);
    EXPECT_EQ(holder.requests[0].startupId.toStdString(), "id_TIME1");
}

// A kind the holder has a handler for is answered with what the handler
// says; a kind it does not know is refused, and no window is raised.
TEST(SingleInstance, RequestsOfOtherKinds)
{
    Holder holder;
    holder.first.SetLaterHandler("echo", [](const QByteArray& payload, const SingleInstance::Reply& reply) {
        reply(payload + "!");
    });
    const auto ask = [&](const QByteArray& kind, const QByteArray& payload) {
        auto answer = std::async(std::launch::async, [&] {
            SingleInstance other(holder.folder.path(), holder.name);
            return other.Exchange(kind, payload, 2000, nullptr);
        });
        return Serving(answer);
    };
    const SingleInstance::Exchanged echo = ask("echo", "hi");
    EXPECT_EQ(echo.state, SingleInstance::Exchanged::State::Answered);
    EXPECT_EQ(echo.payload, QByteArray("hi!"));
    EXPECT_EQ(ask("unknown", "hi").state, SingleInstance::Exchanged::State::Refused);
    EXPECT_TRUE(holder.requests.empty());
}

// A request answered later (a send that lasts): the connection waits for
// the answer, however long, and an answer longer than a request's limit
// comes whole; a refusal, a holder that ends unanswered, and no holder at
// all are told apart. An asker that goes meanwhile changes nothing for the
// holder, whose late answer then goes nowhere.
TEST(SingleInstance, RequestsAnsweredLater)
{
    using State = SingleInstance::Exchanged::State;
    auto holder = std::make_unique<Holder>();
    std::vector<SingleInstance::Reply> waiting;
    holder->first.SetLaterHandler("later", [&](const QByteArray& payload, SingleInstance::Reply reply) {
        if (payload == "no")
            return reply(std::nullopt);
        waiting.push_back(std::move(reply));
    });
    const auto exchange = [&](const QByteArray& payload, int waitMs) {
        return std::async(std::launch::async, [&holder, payload, waitMs] {
            SingleInstance other(holder->folder.path(), holder->name);
            return other.Exchange("later", payload, waitMs, nullptr, 64 * 1024);
        });
    };
    const QByteArray longAnswer(10000, 'x');
    {
        auto answer = exchange("yes", 10000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 1u; }, 5000));
        // Past a request's own deadline before it is answered.
        QTest::qWait(2500);
        waiting.back()(longAnswer);
        waiting.back()(QByteArray("twice")); // nothing
        const SingleInstance::Exchanged got = Serving(answer);
        EXPECT_EQ(got.state, State::Answered);
        EXPECT_EQ(got.payload, longAnswer);
    }
    {
        auto answer = exchange("no", 5000);
        EXPECT_EQ(Serving(answer).state, State::Refused);
    }
    {
        // The asker gives up (its deadline): the holder answers later, to nobody.
        auto answer = exchange("yes", 300);
        EXPECT_EQ(Serving(answer).state, State::Lost);
        ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 2u; }, 5000));
        QTest::qWait(100);
        waiting.back()(QByteArray("late"));
        auto echo = std::async(std::launch::async, [&holder] {
            SingleInstance other(holder->folder.path(), holder->name);
            return other.Exchange("unknown", {}, 2000, nullptr);
        });
        EXPECT_EQ(Serving(echo).state, State::Refused) << "the holder still answers";
    }
    {
        // The holder ends with a request unanswered.
        auto answer = exchange("yes", 10000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 3u; }, 5000));
        const QString folder = holder->folder.path();
        const QByteArray name = holder->name;
        holder.reset();
        EXPECT_EQ(answer.get().state, State::Lost);
        SingleInstance nobody(folder, name);
        EXPECT_EQ(nobody.Exchange("later", "yes", 1000, nullptr).state, State::Nobody);
    }
}

// The frame's own rules, where a peer's bytes first meet the tool.
TEST(SingleInstance, Frames)
{
    using State = SingleInstance::Frame::State;
    const std::pair<QByteArray, State> cases[] = {
        {"", State::Incomplete},
        {"raise", State::Incomplete},
        {"raise 0\n", State::Whole},
        {"raise 3\nab", State::Incomplete},
        {"raise 3\nabc", State::Whole},
        {"raise 3\nabcd", State::Bad},
        {"raise 4097\n", State::Bad},
        {"raise 4096\n", State::Incomplete},
        {"raise 3 \nabc", State::Bad},
        {" raise 0\n", State::Bad},
        {"ra se 0\n", State::Bad},
        {"raise 00000000000\n", State::Bad},
        {QByteArray(33, 'a') + " 0\n", State::Bad},
    };
    for (const auto& [bytes, state] : cases) {
        SCOPED_TRACE(bytes.left(40).toStdString());
        EXPECT_EQ(SingleInstance::ParseFrame(bytes).state, state);
    }
    const SingleInstance::Frame frame = SingleInstance::ParseFrame(SingleInstance::FrameRequest("send", "a\nb"));
    EXPECT_EQ(frame.state, State::Whole);
    EXPECT_EQ(frame.kind, "send");
    EXPECT_EQ(frame.payload, "a\nb");
}

// Another user's processes, where the test may become one (it runs as
// root): one that connects is not heard; one that holds the name first
// neither gets the later start's request nor keeps the tool from running,
// which then locks in the runtime folder, where a later start finds it.
// Without a folder that is the user's, the start refuses to run unchecked.
TEST(SingleInstance, AnotherUsersProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t Other = 65534; // nobody
    // In a child that becomes the other user: connects, sends a request and
    // reports whether an answer came (1) or not (0).
    const auto asOther = [&](const QByteArray& name) {
        return std::async(std::launch::async, [name] {
            const pid_t child = fork();
            if (child == 0) {
                if (setgid(Other) != 0 || setuid(Other) != 0)
                    _exit(3);
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                socklen_t length = 0;
                const sockaddr_un address = Abstract(name, length);
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
                    _exit(2);
                const QByteArray request = SingleInstance::FrameRequest("raise", "startup-id x_TIME1\n");
                send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
                char byte;
                _exit(recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
    };
    {
        Holder holder;
        auto other = asOther(holder.name);
        EXPECT_EQ(Serving(other), 0) << "no answer to another user";
        QTest::qWait(100);
        EXPECT_TRUE(holder.requests.empty()) << "nothing heard from another user";
    }

    // The other user takes the name first and listens on it.
    const QByteArray name = TestName();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        close(ready[0]);
        if (setgid(Other) != 0 || setuid(Other) != 0)
            _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        const sockaddr_un address = Abstract(name, length);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0)
            _exit(2);
        [[maybe_unused]] const ssize_t n = write(ready[1], "1", 1);
        // Whatever a start sends, it reports by its exit: 1 when it got bytes.
        for (;;) {
            const int peer = accept(fd, nullptr, nullptr);
            char byte;
            timeval patience{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            if (recv(peer, &byte, 1, 0) > 0)
                _exit(1);
            close(peer);
        }
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user's process listens";
    close(ready[0]);

    QTemporaryDir folder;
    {
        SingleInstance first(folder.path(), name);
        EXPECT_EQ(first.Take(), SingleInstance::Claim::First) << "it runs, locked in the runtime folder";
        std::vector<Activation> requests;
        QObject::connect(&first, &SingleInstance::activationRequested,
                         [&](const Activation& activation) { requests.push_back(activation); });
        auto claim = std::async(std::launch::async, [&] {
            SingleInstance second(folder.path(), name);
            return second.Take({"id_TIME2", ""}, 3000);
        });
        EXPECT_EQ(Serving(claim), SingleInstance::Claim::Answered) << "a later start finds it";
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].startupId.toStdString(), "id_TIME2");
    }
    {
        SingleInstance unsafe(QString(), name);
        EXPECT_EQ(unsafe.Take({}, 1000), SingleInstance::Claim::Unsafe) << "no folder: it does not run unchecked";
    }
    kill(squatter, SIGTERM);
    int status = 0;
    waitpid(squatter, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the other user's process got no bytes";
}

} // namespace
