// `ondrix send` on a real sound server with no display: a checked send
// heard at the output and decoded, the levels held while it runs and back
// after, its JSON document, the answer of a second send and of a window
// started meanwhile, the check's two other verdicts made on the server, and
// a send ended by a signal or a kill. Levels are read through the server's
// client library, the sound from the sink's monitor.
#include "listener/pattern_decoder.h"

#include "support/sound_server.h"
#include "support/tool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The exit statuses the manual page lists.
constexpr int Heard = 0;
constexpr int Unchecked = 3;
constexpr int NotHeard = 4;
constexpr int Busy = 6;

const Level UserMuted{UserLevel, true};
// What a restore gives back: the user's levels, mute off.
const Level UserBack{UserLevel, false};

// `ondrix` with these arguments and no display, its stdout kept in a file
// (and its stderr with it, when asked).
class Ondrix {
public:
    explicit Ondrix(const std::vector<std::string>& arguments, std::vector<std::string> environment = {},
                    bool withErrors = false)
    {
        char name[] = "/tmp/ondrix-send-test-XXXXXX";
        const int fd = mkstemp(name);
        out_ = name;
        std::vector<std::string> words{std::getenv("ONDRIX_BINARY")};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        env.push_back("LC_ALL=C");
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                std::string(*e).rfind("LC_ALL=", 0) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
        if (withErrors)
            posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(fd);
    }
    Ondrix(const Ondrix&) = delete;
    Ondrix& operator=(const Ondrix&) = delete;
    ~Ondrix()
    {
        if (status_ < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(out_.c_str());
    }

    pid_t Pid() const { return pid_; }
    void Signal(int n) const { kill(pid_, n); }
    // The exit status (128 + the signal for one that ended it); -1 when it
    // does not end within `patience`.
    int Ended(std::chrono::milliseconds patience)
    {
        Until([this] {
            int status = 0;
            if (status_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_ >= 0;
        }, patience, std::chrono::milliseconds(10));
        return status_;
    }
    std::string Out() const
    {
        std::ifstream in(out_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Its keeper: the child it forked first.
    pid_t Keeper() const
    {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        pid_t child = -1;
        children >> child;
        return child;
    }
    // Its playback stream, as the server lists it.
    std::optional<SinkInput> Stream() const
    {
        return StreamOf(pid_);
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_;
};

// The shortest send: the attenuation pattern without pulses, 5.5 s of wait
// and 20.4 s of tones; with the check's verdict well within a minute.
constexpr auto SendPatience = std::chrono::seconds(90);

class CliSend : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetSinkLevelSettled(TestSink, UserMuted)); }
};

} // namespace

// One send, heard and judged: the output held while it plays (the output
// and the tool's stream), the JSON verdict, the monitor decoded, the levels
// back after; meanwhile a second send and a window are told that a send
// runs, and touch nothing.
TEST_F(CliSend, CheckedSendHeardWhole)
{
    MonitorRecording recording;
    Ondrix send({"send", "--attenuation", "none", "--json"});
    ASSERT_TRUE(Until([&] { return IsHeld() && send.Stream().has_value(); })) << ReadSinkLevel();
    const std::optional<SinkInput> stream = send.Stream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(Until([&] {
        const auto s = send.Stream();
        return s && s->volume == std::vector<std::uint32_t>(s->volume.size(), Held) && !s->muted;
    })) << "the tool's stream held too";

    Ondrix second({"send", "--dropout", "700ms"});
    EXPECT_EQ(second.Ended(std::chrono::seconds(20)), Busy);
    // Its box waits for the user; it says so on stderr too, and opens no window.
    Ondrix window({}, {"QT_QPA_PLATFORM=offscreen"}, true);
    EXPECT_TRUE(Until([&] { return window.Out().find("Ondrix sendet gerade") != std::string::npos; }))
        << "a window started meanwhile says that a send runs: " << window.Out();
    EXPECT_TRUE(IsHeld()) << "neither touched the levels";

    ASSERT_EQ(send.Ended(SendPatience), Heard) << send.Out();
    EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
    const std::vector<float> samples = recording.Stop();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(send.Out()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << send.Out();
    const QJsonObject json = document.object();
    EXPECT_EQ(json["verdict"].toString(), "heard");
    EXPECT_EQ(json["exitStatus"].toInt(-1), Heard);
    EXPECT_EQ(json["output"].toString(), QString("server:") + TestSink);
    const QJsonArray patterns = json["patterns"].toArray();
    ASSERT_EQ(patterns.size(), 1);
    const QJsonObject pattern = patterns[0].toObject();
    EXPECT_EQ(pattern["group"].toString(), "attenuation");
    EXPECT_EQ(pattern["step"].toString(), "none");
    EXPECT_EQ(pattern["check"].toString(), "heard");
    const QJsonObject heard = pattern["heard"].toObject();
    EXPECT_TRUE(heard["whole"].toBool());
    const QJsonArray tones = heard["tonesMs"].toArray();
    const QJsonArray gaps = heard["gapsMs"].toArray();
    ASSERT_EQ(tones.size(), 2);
    ASSERT_EQ(gaps.size(), 1);
    EXPECT_NEAR(tones[0].toDouble(), 10000, 10);
    EXPECT_NEAR(tones[1].toDouble(), 10000, 10);
    EXPECT_NEAR(gaps[0].toDouble(), 400, 10);

    // What the device would have heard.
    PatternDecoder decoder(recording.Rate());
    std::vector<DecodedPattern> decoded = decoder.Push(samples);
    for (auto& p : decoder.Finish())
        decoded.push_back(std::move(p));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0].whole);
    EXPECT_EQ(decoded[0].group, SettingGroup::Attenuation);
    EXPECT_EQ(decoded[0].pulseCount, 0);
}

// The check's other verdicts, made on the server while the send plays:
// another program's 2000 Hz tone in the wait fails the send; a recording
// taken away, or a monitor the user muted before, leaves it unchecked.
// Either way the levels come back, and the monitor's mute stays the user's.
TEST_F(CliSend, VerdictsOfTheCheck)
{
    const std::string monitor = std::string(TestSink) + ".monitor";
    struct Case {
        const char* name;
        std::function<void(pid_t)> fault;
        int status;
        const char* verdict;
        bool monitorMuted = false;
    };
    const Case cases[] = {
        {"a 2000 Hz tone in the wait", [](pid_t) { ASSERT_TRUE(PlayOtherTone(0, 1000, 2000, -20)); }, NotHeard,
         "not-heard"},
        {"a muted monitor", [](pid_t) {}, Unchecked, "unchecked", true},
        {"the recording taken away", [](pid_t pid) {
             ASSERT_TRUE(Until([&] {
                 for (const SourceOutput& output : ListSourceOutputs())
                     if (output.pid == pid) {
                         KillSourceOutput(output.index);
                         return true;
                     }
                 return false;
             }));
         }, Unchecked, "unchecked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunCommand("LC_ALL=C pactl set-source-mute " + monitor + (c.monitorMuted ? " 1" : " 0"));
        Ondrix send({"send", "--attenuation", "none", "--json"});
        ASSERT_TRUE(Until([&] { return IsHeld() && send.Stream().has_value(); }));
        c.fault(send.Pid());
        EXPECT_EQ(send.Ended(SendPatience), c.status) << send.Out();
        EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(send.Out())).object();
        EXPECT_EQ(json["verdict"].toString().toStdString(), c.verdict) << send.Out();
        EXPECT_EQ(RunCommand("LC_ALL=C pactl get-source-mute " + monitor).find(c.monitorMuted ? "yes" : "no") !=
                      std::string::npos,
                  true)
            << "the monitor's mute is the user's";
        RunCommand("LC_ALL=C pactl set-source-mute " + monitor + " 0");
    }
}

// Ended mid-send: Ctrl+C and SIGTERM stop the tone and put the levels back
// themselves; after SIGKILL the keeper does.
TEST_F(CliSend, EndedMidSend)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signalNumber));
        SetUp();
        Ondrix send({"send", "--attenuation", "none"}, {}, true);
        // Inside the lead tone.
        ASSERT_TRUE(Until([&] { return send.Out().find("programming attenuation") != std::string::npos; }));
        ASSERT_TRUE(IsHeld() && send.Stream().has_value());
        // A signal it handles: the send puts the levels back itself, so
        // they come back with its keeper stopped.
        const pid_t keeper = send.Keeper();
        ASSERT_GT(keeper, 0);
        if (signalNumber != SIGKILL)
            kill(keeper, SIGSTOP);
        send.Signal(signalNumber);
        EXPECT_EQ(send.Ended(std::chrono::seconds(20)), 128 + signalNumber);
        if (signalNumber != SIGKILL) {
            EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack) << "put back by the send itself";
            kill(keeper, SIGCONT);
        }
        EXPECT_TRUE(Until([&] { return !send.Stream(); })) << "the tone stops";
        EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
    }
}
