// `ondrix send` while the user's window is open: the real window (Qt's
// offscreen platform) with its single-instance socket, the real command
// from a process of its own, a private sound server. The window sends as a
// click of "senden" would and the command reports the window's result; a
// second command meanwhile ends as busy; the command killed mid-send leaves
// the window's send to run to its end; the window closed mid-send gives the
// command a status of its own.
#include "app/TForm1.h"
#include "app/sound_system.h"
#include "check/done_status_gate.h"
#include "cli/window_send.h"
#include "desktop/single_instance.h"
#include "listener/pattern_decoder.h"
#include "ui_TForm1.h"

#include "fakes/virtual_timeline.h"
#include "support/ondrix_command.h"
#include "support/sound_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Heard = 0;
constexpr int Busy = 6;
constexpr int WindowEnded = 8;

const Level UserMuted{UserLevel, true};
const Level UserBack{UserLevel, false};

// The attenuation pattern without pulses and its check's verdict.
constexpr int SendPatienceMs = 90000;

// The window as main() makes it: its socket taken first, then the window,
// then the sends it answers.
class OpenWindow {
public:
    OpenWindow()
        : sound_(OpenSoundSystem("")),
          instance_(SingleInstance::UserFolder()),
          claimed_(instance_.Take() == SingleInstance::Claim::First),
          form_(std::make_unique<TForm1>(FormParts{*sound_.output, errors_, sound_.openMixer})),
          sends_(instance_, *form_)
    {
        form_->show();
    }

    bool Claimed() const { return claimed_; }
    TForm1& Form() { return *form_; }
    QString Status() const { return form_->Controls().Label1->text(); }
    const RecordingMessageBox& Errors() const { return errors_; }

    // Every text the status line shows until `done` holds, or `ms` passed.
    std::vector<QString> Follow(const std::function<bool()>& done, int ms)
    {
        std::vector<QString> texts{Status()};
        (void)QTest::qWaitFor([&] {
            if (texts.back() != Status())
                texts.push_back(Status());
            return done();
        }, ms);
        return texts;
    }

private:
    SoundSystem sound_;
    RecordingMessageBox errors_;
    SingleInstance instance_;
    bool claimed_;
    std::unique_ptr<TForm1> form_;
    WindowSends sends_;
};

class CliWindowSend : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetSinkLevelSettled(TestSink, UserMuted)); }
};

// Whether a command's process ended; it is looked at once.
bool Over(Ondrix& command)
{
    return command.Ended(std::chrono::milliseconds(0)) >= 0;
}

} // namespace

// The window sends what the command asked, and the command reports the
// window's result: one stream on the server, the window's, at the held
// level; the window's status line goes through the send to its checked
// end; the groups show what was asked. A second command meanwhile ends as
// busy and touches nothing.
TEST_F(CliWindowSend, SendsThroughTheWindow)
{
    MonitorRecording recording;
    auto window = std::make_unique<OpenWindow>();
    ASSERT_TRUE(window->Claimed());
    ASSERT_TRUE(QTest::qWaitFor([] { return IsHeld(); }, 20000)) << "the window holds the output";

    Ondrix send({"send", "--attenuation", "none", "--json"}, {}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Form().Busy(); }, 20000)) << "the window was asked to send";
    const Ui::TForm1& ui = window->Form().Controls();
    EXPECT_TRUE(ui.Daempfung_check->isChecked());
    EXPECT_FALSE(ui.Abfallzeit_check->isChecked());
    for (const QRadioButton* step : ui.GroupBox1->findChildren<QRadioButton*>())
        EXPECT_FALSE(step->isChecked()) << "no step: the pattern without pulses";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !ListSinkInputs().empty(); }, 20000));
    Ondrix second({"send", "--dropout", "700ms"}, {}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Over(second); }, 20000));
    EXPECT_EQ(second.Ended(std::chrono::milliseconds(0)), Busy) << second.Out();
    EXPECT_NE(second.Out().find("sending already"), std::string::npos) << second.Out();

    bool oneStream = true;
    bool held = true;
    int looks = 0;
    const std::vector<QString> texts = window->Follow([&] {
        // The server is asked every tenth look or so, the status line at each.
        if (++looks % 10 != 0)
            return Over(send);
        const std::vector<SinkInput> inputs = ListSinkInputs();
        oneStream = oneStream && inputs.size() <= 1 && !send.Stream() && !second.Stream();
        held = held && (Over(send) || IsHeld());
        return Over(send);
    }, SendPatienceMs);
    EXPECT_TRUE(oneStream) << "the window's stream alone";
    EXPECT_TRUE(held) << "the output held while it sends";
    ASSERT_EQ(send.Ended(std::chrono::milliseconds(0)), Heard) << send.Out();
    EXPECT_EQ(window->Status(), QString::fromUtf8(CheckedDoneStatus));
    EXPECT_FALSE(window->Form().Busy());
    EXPECT_TRUE(window->Errors().shown.empty());
    const std::vector<QString> expected{"warte...", "programmiere Dämpfung...", QString::fromUtf8(CheckedDoneStatus)};
    std::size_t next = 0;
    for (const QString& text : texts)
        if (next < expected.size() && text == expected[next])
            ++next;
    EXPECT_EQ(next, expected.size()) << "the status line goes through the send: "
                                     << QStringList(texts.begin(), texts.end()).join(" | ").toStdString();

    QJsonParseError error{};
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(send.Out()), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << send.Out();
    EXPECT_EQ(json["verdict"].toString(), "heard");
    EXPECT_EQ(json["exitStatus"].toInt(-1), Heard);
    EXPECT_EQ(json["output"].toString(), QString("server:") + TestSink);
    const QJsonArray patterns = json["patterns"].toArray();
    ASSERT_EQ(patterns.size(), 1);
    EXPECT_EQ(patterns[0]["step"].toString(), "none");
    EXPECT_EQ(patterns[0]["check"].toString(), "heard");
    EXPECT_TRUE(patterns[0]["heard"]["whole"].toBool());
    EXPECT_EQ(patterns[0]["heard"]["tonesMs"].toArray().size(), 2);

    // Still held while the window is open; back once it is closed.
    EXPECT_TRUE(IsHeld());
    window->Form().close();
    EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
    window.reset();
    const std::vector<float> samples = recording.Stop();
    PatternDecoder decoder(recording.Rate());
    std::vector<DecodedPattern> decoded = decoder.Push(samples);
    for (auto& p : decoder.Finish())
        decoded.push_back(std::move(p));
    ASSERT_EQ(decoded.size(), 1u) << "one pattern, sent once";
    EXPECT_TRUE(decoded[0].whole);
    EXPECT_EQ(decoded[0].group, SettingGroup::Attenuation);
    EXPECT_EQ(decoded[0].pulseCount, 0);
}

// The command goes mid-send, killed: the window's send plays on to its
// checked end. The window closed mid-send: the command ends at once with
// its own status, the levels back.
TEST_F(CliWindowSend, EitherSideGoesMidSend)
{
    {
        SCOPED_TRACE("the command killed");
        OpenWindow window;
        ASSERT_TRUE(window.Claimed());
        ASSERT_TRUE(QTest::qWaitFor([] { return IsHeld(); }, 20000));
        Ondrix send({"send", "--attenuation", "none"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Status() == QString("programmiere Dämpfung..."); }, 30000))
            << window.Status().toStdString();
        send.Signal(SIGKILL);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Over(send); }, 20000));
        EXPECT_TRUE(window.Form().Busy()) << "still sending";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Form().Busy(); }, SendPatienceMs));
        EXPECT_EQ(window.Status(), QString::fromUtf8(CheckedDoneStatus)) << "sent to its end and checked";
        EXPECT_TRUE(window.Errors().shown.empty());
        window.Form().close();
        EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
    }
    {
        SCOPED_TRACE("the window closed");
        SetUp();
        OpenWindow window;
        ASSERT_TRUE(window.Claimed());
        ASSERT_TRUE(QTest::qWaitFor([] { return IsHeld(); }, 20000));
        Ondrix send({"send", "--attenuation", "none", "--json"}, {}, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Status() == QString("programmiere Dämpfung..."); }, 30000));
        window.Form().close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Over(send); }, 20000)) << "a definite end, not a hang";
        EXPECT_EQ(send.Ended(std::chrono::milliseconds(0)), WindowEnded) << send.Out();
        EXPECT_EQ(SettledSinkLevel(TestSink, UserBack), UserBack);
        EXPECT_TRUE(Until([] { return ListSinkInputs().empty(); })) << "the tone stopped";
    }
}
