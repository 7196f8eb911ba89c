// `ondrix send` on a real sound server with no display: a checked send
// heard at the output and decoded, the levels held while it runs and back
// after, its JSON document, the answer of a second send and of a window
// started meanwhile, the check's two other verdicts made on the server, and
// a send ended by a signal or a kill. Levels are read through the server's
// client library, the sound from the sink's monitor.
#include "listener/pattern_decoder.h"

#include "support/sound_server.h"
#include "support/ondrix_command.h"
#include "support/tool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// The exit statuses the manual page lists.
constexpr int Heard = 0;
constexpr int Unchecked = 3;
constexpr int NotHeard = 4;
constexpr int Busy = 6;

const Level UserMuted{UserLevel, true};
// What a restore gives back: the user's levels, mute off.
const Level UserBack{UserLevel, false};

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
        const char* reason = ""; // a word of why it was not checked
    };
    const Case cases[] = {
        {"a 2000 Hz tone in the wait", [](pid_t) { ASSERT_TRUE(PlayOtherTone(0, 1000, 2000, -20)); }, NotHeard,
         "not-heard"},
        {"a muted monitor", [](pid_t) {}, Unchecked, "unchecked", true, "muted"},
        {"the recording taken away", [](pid_t pid) {
             // Ended until it is gone: PipeWire may take a kill without
             // acting on it, and a recording still there hears the send.
             bool ended = false;
             ASSERT_TRUE(Until([&] {
                 bool there = false;
                 for (const SourceOutput& output : ListSourceOutputs())
                     if (output.pid == pid) {
                         there = true;
                         try {
                             KillSourceOutput(output.index);
                             ended = true;
                         } catch (const ServerError&) {
                             // gone between the listing and the kill
                         }
                     }
                 return ended && !there;
             }, Patience, std::chrono::milliseconds(200)));
         }, Unchecked, "unchecked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunCommand("LC_ALL=C pactl set-source-mute " + monitor + (c.monitorMuted ? " 1" : " 0"));
        // In place before the send looks at the monitor: a mute not yet
        // shown leaves the muted case checked, and one left from the case
        // before leaves the next unchecked for the wrong reason.
        ASSERT_TRUE(Until([&] {
            return RunCommand("LC_ALL=C pactl get-source-mute " + monitor).find(c.monitorMuted ? "yes" : "no") !=
                   std::string::npos;
        }));
        Ondrix send({"send", "--attenuation", "none", "--json"});
        ASSERT_TRUE(Until([&] { return IsHeld() && send.Stream().has_value(); }));
        c.fault(send.Pid());
        EXPECT_EQ(send.Ended(SendPatience), c.status) << send.Out();
        EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(send.Out())).object();
        EXPECT_EQ(json["verdict"].toString().toStdString(), c.verdict) << send.Out();
        EXPECT_NE(json["uncheckedReason"].toString().toStdString().find(c.reason), std::string::npos) << send.Out();
        EXPECT_EQ(json.contains("uncheckedReason"), c.status == Unchecked) << send.Out();
        EXPECT_EQ(json.contains("uncheckedCause"), c.status == Unchecked) << send.Out();
        if (c.monitorMuted) {
            EXPECT_EQ(json["uncheckedCause"].toString().toStdString(), "monitor-muted") << send.Out();
        }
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
        ASSERT_TRUE(Until([&] { return IsHeld() && send.Stream().has_value(); }));
        // A signal it handles: the send puts the levels back itself, so
        // they come back with its keeper stopped.
        const pid_t keeper = send.Keeper();
        ASSERT_GT(keeper, 0);
        if (signalNumber != SIGKILL) {
            kill(keeper, SIGSTOP);
            ASSERT_TRUE(SeenStopped(keeper)) << "a keeper that still runs may put the levels back itself";
        }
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
