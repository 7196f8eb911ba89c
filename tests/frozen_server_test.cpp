// A sound server that stops answering: stopped with SIGSTOP (as a server
// stuck in a driver call or swapped out looks to a client; on PipeWire both
// pipewire-pulse and pipewire), or a socket that takes connections and never
// answers. The tool as a desktop runs it (Xvfb) must show its window, answer
// the desktop, end with 0 on every close and say so when "senden" cannot
// play, whatever the server does. Nothing here bounds the wall clock: a
// state either comes within a generous patience or the test fails; the
// figures are the lifecycle benchmark's.

#include "app/TForm1.h"
#include "app/sound_system.h"
#include "ui_TForm1.h"

#include "keeper/levels_note.h"
#include "keeper/note_folder.h"

#include "fakes/virtual_timeline.h"
#include "support/sound_server.h"
#include "support/x_session.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace xsession;
using Volumes = std::vector<std::uint32_t>;

// The server frozen for as long as this lives; thawed on every way out of
// a test, so the next one finds it answering.
class Freeze {
public:
    Freeze() { ServerCtl("freeze"); }
    ~Freeze() { Thaw(); }
    void Thaw()
    {
        if (frozen_)
            ServerCtl("thaw");
        frozen_ = false;
    }

private:
    bool frozen_ = true;
};

// Ticks "Dämpfung programmieren" and presses "senden".
void PressSenden(const XServer& x, const std::string& window, bool tick)
{
    if (tick)
        ClickAt(x, window, 136 + 8, 120 + 8);
    ClickAt(x, window, 1 + 37, 160 + 12);
}

// Closes the tool's error box with Return, as a user at the keyboard would.
void CloseErrorBox(const XServer& x, Tool& tool, const std::string& window)
{
    const std::string ids = x.Run("xdotool search --onlyvisible --pid " + std::to_string(tool.Pid()) + " --name .");
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty() && id != window)
            x.Run("xdotool windowfocus --sync " + id + " key Return");
}

bool AnswersPings(const XServer& x, const std::string& window)
{
    return x.Run(Env("ONDRIX_X_PROBE") + " ping " + window + " 3 || true") == "3 of 3 pings answered\n";
}

// Until, for a window in this process: its events are served meanwhile.
bool Serving(const std::function<bool()>& done) { return QTest::qWaitFor(done, static_cast<int>(Patience.count())); }

class FrozenServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tool saves what the output has when it starts.
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {UserLevel, true}));
    }
};

} // namespace

// The server stops answering at each point of the tool's life: the window
// shows, answers the desktop while the server is stopped, and every close
// ends the tool with 0.
TEST_F(FrozenServer, EveryCloseEndsTheTool)
{
    struct Case {
        const char* name;
        // Brings the tool to the point where the test closes it; returns
        // with the server frozen.
        std::function<void(const XServer&, Tool&, const std::string& window, std::unique_ptr<Freeze>&)> reach;
    };
    const Case cases[] = {
        {"idle", [](const XServer& x, Tool&, const std::string& w, std::unique_ptr<Freeze>& freeze) {
             ASSERT_TRUE(Until([] { return IsHeld(); }));
             freeze = std::make_unique<Freeze>();
             // A second of ticks against a server that does not answer.
             EXPECT_TRUE(AnswersPings(x, w)) << "the window answers the desktop";
         }},
        {"mid-pattern", [](const XServer& x, Tool& tool, const std::string& w, std::unique_ptr<Freeze>& freeze) {
             ASSERT_TRUE(Until([] { return IsHeld(); }));
             PressSenden(x, w, true);
             ASSERT_TRUE(Until([&] { return tool.Playing(); }));
             freeze = std::make_unique<Freeze>();
             EXPECT_TRUE(AnswersPings(x, w)) << "the window answers the desktop";
         }},
        // The send's stream has just connected; the monitor's recording
        // is still connecting, and the close stops it.
        {"at send start", [](const XServer& x, Tool& tool, const std::string& w, std::unique_ptr<Freeze>& freeze) {
             ASSERT_TRUE(Until([] { return IsHeld(); }));
             PressSenden(x, w, true);
             ASSERT_TRUE(Until([&] { return tool.Playing(); }));
             freeze = std::make_unique<Freeze>();
         }},
        {"at close", [](const XServer&, Tool&, const std::string&, std::unique_ptr<Freeze>& freeze) {
             ASSERT_TRUE(Until([] { return IsHeld(); }));
             freeze = std::make_unique<Freeze>();
         }},
    };
    const std::pair<const char*, std::function<void(const XServer&, Tool&, const std::string&)>> closes[] = {
        {"SIGTERM", [](const XServer&, Tool& t, const std::string&) { t.Signal(SIGTERM); }},
        {"close box",
         [](const XServer& x, Tool&, const std::string& w) { x.Run(Env("ONDRIX_X_PROBE") + " close " + w); }},
    };
    for (const Case& c : cases)
        for (const auto& [closeName, closeIt] : closes) {
            SCOPED_TRACE(std::string(c.name) + ", " + closeName);
            SetUp();
            XServer x;
            Tool tool(x);
            const std::string window = tool.Window(x);
            ASSERT_FALSE(window.empty()) << "the window shows";
            std::unique_ptr<Freeze> freeze;
            ASSERT_NO_FATAL_FAILURE(c.reach(x, tool, window, freeze));
            ASSERT_TRUE(freeze);
            closeIt(x, tool, window);
            EXPECT_EQ(tool.Ended(), 0);
            freeze->Thaw();
            // What becomes of the level after the tool has ended is the
            // keeper's part: see LevelsComeBackOnceTheServerAnswers.
            EXPECT_NO_THROW(ReadSinkLevel()) << "the server answers again";
        }
}

// The hand-over: a close the server did not confirm leaves the levels to
// the keeper, which puts them back once the server answers again.
TEST_F(FrozenServer, LevelsComeBackOnceTheServerAnswers)
{
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "mid-pattern" : "idle");
        SetUp();
        XServer x;
        Tool tool(x);
        const std::string window = tool.Window(x);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(Until([] { return IsHeld(); }));
        if (playing) {
            PressSenden(x, window, true);
            ASSERT_TRUE(Until([&] { return tool.Playing(); }));
        }
        Freeze freeze;
        tool.Signal(SIGTERM);
        EXPECT_EQ(tool.Ended(), 0);
        freeze.Thaw();
        EXPECT_TRUE(Until([] { return HasUserLevel(); })) << "the user's level, once the server answers";
    }
}

// Frozen before the tool starts: the window shows all the same, the guard
// holds the output once the server answers, and the close restores.
TEST_F(FrozenServer, FrozenAtStart)
{
    XServer x;
    auto freeze = std::make_unique<Freeze>();
    Tool tool(x);
    const std::string window = tool.Window(x);
    ASSERT_FALSE(window.empty()) << "the window shows while the server is stopped";
    EXPECT_TRUE(AnswersPings(x, window));
    freeze->Thaw();
    EXPECT_TRUE(Until([] { return IsHeld(); })) << "held once the server answers";
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    EXPECT_TRUE(Until([] { return HasUserLevel(); }));
}

// A note left by an Ondrix that ended with its keeper (the output still at
// the held level) while the server is stopped: the window shows without
// waiting for the note's mend, which puts the user's level back once the
// server answers and before the guard saves anything; so what this run
// saves, and a crash now would put back, is the user's level.
TEST_F(FrozenServer, ALeftNoteWaitsForTheServerNotTheWindow)
{
    ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{Held, Held}, false}));
    const std::string folder = LevelsNoteFolder();
    const std::string leftId = "ended-with-its-keeper";
    ASSERT_TRUE(WriteLevelsNote(folder, leftId, {{"server:" + std::string(TestSink), {30000, 20000}}}));
    const std::string leftNote = NoteFilesOf(folder, leftId).note;
    const auto leftThere = [&] {
        struct stat info {};
        return stat(leftNote.c_str(), &info) == 0;
    };
    // This run's own note, once it names the output.
    const auto ownNote = [&]() -> std::vector<SavedOutput> {
        std::vector<SavedOutput> outputs;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".note") == 0 &&
                    name.find(leftId) == std::string::npos) {
                    std::ifstream in(folder + "/" + name);
                    std::stringstream text;
                    text << in.rdbuf();
                    if (const auto parsed = ParseLevels(text.str()))
                        outputs = *parsed;
                }
            }
            closedir(dir);
        }
        return outputs;
    };

    XServer x;
    auto freeze = std::make_unique<Freeze>();
    Tool tool(x);
    const std::string window = tool.Window(x);
    ASSERT_FALSE(window.empty()) << "the window shows while the server is stopped";
    // Thawed within the mend's wait for the server (2 s): a server stopped
    // longer leaves the note's levels to the keeper.
    freeze->Thaw();
    EXPECT_TRUE(Until([&] { return !leftThere(); })) << "the note is mended once the server answers";
    EXPECT_TRUE(Until([] { return IsHeld(); })) << "held once the note is mended";
    const std::vector<SavedOutput> saved{{"server:" + std::string(TestSink), {30000, 20000}}};
    EXPECT_TRUE(Until([&] { return ownNote() == saved; })) << "the user's level is saved, not the held one";
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    EXPECT_TRUE(Until([] { return HasUserLevel(); }));
}

// "senden" while the server is stopped: an error box, the window usable,
// and the next "senden" plays once the server answers again.
TEST_F(FrozenServer, SendenErrsAndTriesAfresh)
{
    XServer x;
    Tool tool(x);
    const std::string window = tool.Window(x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Until([] { return IsHeld(); }));
    {
        Freeze freeze;
        PressSenden(x, window, true);
        ASSERT_TRUE(Until([&] { return tool.Windows(x) >= 2; })) << "the error box";
        EXPECT_TRUE(AnswersPings(x, window));
        CloseErrorBox(x, tool, window);
        ASSERT_TRUE(Until([&] { return tool.Windows(x) == 1; })) << "the box closes";
    }
    PressSenden(x, window, false);
    EXPECT_TRUE(Until([&] { return tool.Playing(); })) << "the next senden plays";
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    EXPECT_TRUE(Until([] { return HasUserLevel(); }));
}

// A socket that takes the connection and never answers, from the start:
// the window shows, "senden" errs without falling back to ALSA's "default"
// (the same server again, through its ALSA plugin), and the tool closes.
TEST_F(FrozenServer, ASilentSocket)
{
    SilentServer silent;
    XServer x;
    Tool tool(x, false, {"PULSE_SERVER=" + silent.Address()});
    const std::string window = tool.Window(x);
    ASSERT_FALSE(window.empty()) << "the window shows";
    PressSenden(x, window, true);
    EXPECT_TRUE(Until([&] { return tool.Windows(x) >= 2; })) << "the error box";
    EXPECT_TRUE(AnswersPings(x, window));
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Ended(), 0);
    const Level untouched = ReadSinkLevel();
    EXPECT_EQ(untouched.volume, UserLevel) << "the real server's output was never touched";
    EXPECT_TRUE(untouched.muted);
}

// What the error box says, read in the window itself: on a socket that
// never answers, "senden" tells so within a few seconds; the next "senden"
// tries afresh and plays once a server answers.
TEST_F(FrozenServer, TheErrorSaysTheServerDoesNotAnswer)
{
    const std::string server = Env("PULSE_SERVER");
    SilentServer silent;
    setenv("PULSE_SERVER", silent.Address().c_str(), 1);
    SoundSystem sound = OpenSoundSystem("");
    RecordingMessageBox errors;
    TForm1 form({*sound.output, errors, sound.openMixer});
    form.show();
    QTest::mouseClick(form.Controls().Daempfung_check, Qt::LeftButton);
    QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
    ASSERT_TRUE(Serving([&] { return !errors.shown.empty(); })) << "the error box";
    EXPECT_EQ(errors.shown[0].rfind("Der Soundserver antwortet nicht.\n", 0), 0u) << errors.shown[0];
    EXPECT_FALSE(form.SequenceRunning());

    setenv("PULSE_SERVER", server.c_str(), 1);
    QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
    EXPECT_TRUE(Serving([] {
        for (const SinkInput& input : ListSinkInputs())
            if (input.pid == getpid())
                return true;
        return false;
    })) << "the next senden plays";
    form.close();
    EXPECT_EQ(errors.shown.size(), 1u);
}
