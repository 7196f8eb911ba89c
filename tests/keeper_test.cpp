// The keeper on a real private sound server: the tool ended in ways that
// give it no chance to put the levels back (SIGKILL, a crash, everything of
// it at once, a server away at that moment), and outputs of every width.
// Levels are read through the server's client library; every check waits
// for the state it expects.

#include "keeper/levels_note.h"
#include "keeper/note_folder.h"
#include "support/sound_server.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace xsession;
using Volumes = std::vector<std::uint32_t>;

bool LevelIs(const std::string& sink, const Volumes& volume)
{
    const Level level = ReadSinkLevel(sink);
    return !level.muted && level.volume == volume;
}

// The processes whose parent is `parent` and whose name is `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == name)
            found.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return found;
}

bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

std::string NoteFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    return state ? std::string(state) + "/ondrix" : Env("HOME") + "/.local/state/ondrix";
}

// Notes of saved levels left in the folder.
int Notes()
{
    int notes = 0;
    if (DIR* folder = opendir(NoteFolder().c_str())) {
        while (const dirent* entry = readdir(folder))
            notes += std::string(entry->d_name).find(".note") != std::string::npos;
        closedir(folder);
    }
    return notes;
}

// The note of the tool with this pid: "levels-PID-STARTED.note".
bool HasOwnNote(pid_t tool)
{
    bool found = false;
    const std::string prefix = "levels-" + std::to_string(tool) + "-";
    if (DIR* folder = opendir(NoteFolder().c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            found = found || (name.rfind(prefix, 0) == 0 && name.size() > 5 && name.ends_with(".note"));
        }
        closedir(folder);
    }
    return found;
}

// What the note of the tool with this pid holds, once it is there.
std::optional<std::vector<SavedOutput>> OwnNote(pid_t tool)
{
    const std::string prefix = "levels-" + std::to_string(tool) + "-";
    if (DIR* folder = opendir(NoteFolder().c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0 && name.ends_with(".note")) {
                std::ifstream in(NoteFolder() + "/" + name);
                std::stringstream text;
                text << in.rdbuf();
                closedir(folder);
                return ParseLevels(text.str());
            }
        }
        closedir(folder);
    }
    return std::nullopt;
}

// A running tool and its keeper, found as the tool's child.
struct Started {
    Started(const XServer& x, const std::string& sink, std::vector<std::string> environment = {})
        : tool(x, false, std::move(environment))
    {
        // Its window shows once the levels are saved and held; an output
        // held already by a tool before it says nothing about this one.
        window = tool.Window(x);
        if (window.empty() || !Until([&] { return IsHeld(sink); }))
            throw std::runtime_error("the tool did not hold " + sink);
        // An output at the held level before it started (a note left to
        // mend) says nothing either: its keeper's note is written once the
        // window has saved the levels, which it does only after the mend.
        if (!Until([&] { return HasOwnNote(tool.Pid()); }))
            throw std::runtime_error("the tool's keeper wrote no note");
        const auto keepers = ChildrenNamed(tool.Pid(), "ondrix-keeper");
        if (keepers.size() != 1)
            throw std::runtime_error("the tool runs " + std::to_string(keepers.size()) + " keepers");
        keeper = keepers[0];
    }

    // Ends the tool with `signalNumber`; the keeper is expected to end too.
    void End(int signalNumber)
    {
        tool.Signal(signalNumber);
        // A session's end is a clean close; a kill ends it where it stands.
        EXPECT_EQ(tool.Ended(), signalNumber == SIGTERM ? 0 : 128 + signalNumber);
        EXPECT_TRUE(Until([&] { return !Alive(keeper); })) << "the keeper ends once it is done";
    }

    Tool tool;
    std::string window;
    pid_t keeper = -1;
};

// A second playback client with the role a desktop's players share with
// the tool's former one.
class OtherPlayer {
public:
    OtherPlayer()
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int zero = open("/dev/zero", O_RDONLY);
            dup2(zero, 0);
            execlp("pacat", "pacat", "--playback", "--property=media.role=production",
                   "--property=application.name=another player", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~OtherPlayer()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Its stream, once the server shows it.
    std::optional<SinkInput> Stream() const
    {
        return StreamOf(pid_);
    }

private:
    pid_t pid_ = -1;
};

class Keeper : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDefaultSink(TestSink);
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 20000}, false}));
    }
};

// Adds a null sink of `channels` channels unless it is there.
void AddSink(const std::string& name, int channels)
{
    try {
        ReadSinkLevel(name);
    } catch (const ServerError&) {
        RunCommand("LC_ALL=C pactl load-module module-null-sink sink_name=" + name +
                   " channels=" + std::to_string(channels) + " >/dev/null");
        if (!Until([&] {
                try {
                    return ReadSinkLevel(name).volume.size() == static_cast<std::size_t>(channels);
                } catch (const ServerError&) {
                    return false;
                }
            }))
            throw std::runtime_error("sink " + name + " did not come");
    }
}

} // namespace

// Killed while idle, with every kind of level the user may have had: the
// keeper puts it back exactly, mute off as at a clean close, and ends; the
// note goes; a new start holds again.
TEST_F(Keeper, AKillWhileIdleGivesTheLevelsBack)
{
    struct Case {
        const char* name;
        Volumes volume;
        bool muted;
    };
    const Case cases[] = {
        {"50 %", {32768, 32768}, false},
        {"120 %", {78643, 78643}, false},
        {"unbalanced", {30000, 20000}, false},
        {"muted before start", {30000, 20000}, true},
    };
    XServer x;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {c.volume, c.muted}));
        Started started(x, TestSink);
        started.End(SIGKILL);
        EXPECT_TRUE(Until([&] { return LevelIs(TestSink, c.volume); }));
        EXPECT_EQ(Notes(), 0) << "the note goes once the levels are back";
    }
    // A new start right after a kill, while the keeper may still be at
    // work: it takes over at once and saves the user's level, not the held one.
    Started killed(x, TestSink);
    killed.tool.Signal(SIGKILL);
    EXPECT_NE(killed.tool.Ended(), -1);
    Started again(x, TestSink);
    again.End(SIGTERM);
    EXPECT_TRUE(Until([&] { return LevelIs(TestSink, cases[3].volume); }));
}

// Killed, or crashed, in the middle of a sequence: the tone stops with the
// tool, the levels come back, and the level the server remembers for
// another program's streams of the role players share is left as it was.
TEST_F(Keeper, AKillOrCrashMidSequenceGivesTheLevelsBack)
{
    constexpr std::uint32_t Remembered = 13107; // 20 %
    {
        OtherPlayer other;
        ASSERT_TRUE(Until([&] { return other.Stream().has_value(); }));
        SetSinkInputLevel(other.Stream()->index, {Remembered, Remembered});
        ASSERT_TRUE(Until([&] { return other.Stream()->volume == Volumes{Remembered, Remembered}; }));
        // WirePlumber stores a stream level a second after the last change.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    XServer x;
    const Volumes user{30000, 20000};
    for (const int signalNumber : {SIGKILL, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {user, false}));
        // A crash as the desktop sees it: in a build with AddressSanitizer
        // its own handler would catch the SIGSEGV and end with status 1.
        Started started(x, TestSink, {"ASAN_OPTIONS=handle_segv=0"});
        const std::string& window = started.window;
        if (signalNumber == SIGKILL) {
            StartSequence(x, started.tool, window); // returns with the lead tone playing
        } else {
            ClickAt(x, window, 136 + 8, 120 + 8);
            ClickAt(x, window, 1 + 37, 160 + 12);
            ASSERT_TRUE(Until([&] { return started.tool.Playing(); }));
        }
        started.End(signalNumber);
        EXPECT_TRUE(Until([&] { return LevelIs(TestSink, user); }));
        EXPECT_TRUE(Until([&] { return !started.tool.Playing(); })) << "the tone stops with the tool";
    }

    OtherPlayer other;
    ASSERT_TRUE(Until([&] { return other.Stream().has_value(); }));
    EXPECT_TRUE(Until([&] { return other.Stream()->volume == Volumes{Remembered, Remembered}; }))
        << "another player of the same role starts at the level remembered for it";
}

// Outputs of six channels and of one: every channel back exactly, after a
// clean close and after a kill.
TEST_F(Keeper, EveryChannelComesBack)
{
    const std::pair<const char*, Volumes> outputs[] = {
        {"ondrix_six", {6553, 13107, 19660, 26214, 32768, 39321}},
        {"ondrix_mono", {21000}},
    };
    XServer x;
    for (const auto& output : outputs) {
        const std::string sink = output.first;
        const Volumes volume = output.second;
        SCOPED_TRACE(sink);
        AddSink(sink, static_cast<int>(volume.size()));
        for (const int signalNumber : {SIGTERM, SIGKILL}) {
            ASSERT_TRUE(SetSinkLevelSettled(sink, {volume, false}));
            Started started(x, sink, {std::string("PULSE_SINK=") + sink});
            started.End(signalNumber);
            EXPECT_TRUE(Until([&] { return LevelIs(sink, volume); })) << strsignal(signalNumber);
        }
    }
}

// The default output moves while the tool holds it: the keeper is told of
// the new output before it is held, and a kill gives both their levels.
// An idle tool sees the move on PulseAudio alone: pipewire-pulse 0.3.65 goes
// on telling a connected client the old default.
TEST_F(Keeper, AnOutputHeldLaterIsKeptToo)
{
    if (TestServerKind() == "pipewire")
        GTEST_SKIP() << "pipewire-pulse 0.3.65 keeps an old default for a connected client";
    AddSink("ondrix_other", 2);
    ASSERT_TRUE(SetSinkLevelSettled("ondrix_other", {{40000, 10000}, false}));
    XServer x;
    Started started(x, TestSink);
    SetDefaultSink("ondrix_other");
    ASSERT_TRUE(Until([&] { return IsHeld("ondrix_other"); }));
    ASSERT_TRUE(Until([&] { return LevelIs(TestSink, {30000, 20000}); }));
    started.End(SIGKILL);
    EXPECT_TRUE(Until([&] { return LevelIs("ondrix_other", {40000, 10000}); }));
    EXPECT_TRUE(LevelIs(TestSink, {30000, 20000}));
}

// The tool and its keeper killed at once, as a power loss or the end of a
// whole session does: the next start mends an untouched level from the note
// before it saves anything, and leaves alone a level the user set since.
TEST_F(Keeper, EverythingKilledAtOnceIsMendedAtTheNextStart)
{
    XServer x;
    for (const bool userChanged : {false, true}) {
        SCOPED_TRACE(userChanged ? "the user set a level in between" : "untouched");
        ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{30000, 20000}, false}));
        Started started(x, TestSink);
        kill(started.keeper, SIGKILL);
        started.End(SIGKILL);
        ASSERT_TRUE(IsHeld(TestSink)) << "nobody left to put the levels back";
        ASSERT_EQ(Notes(), 1);
        if (userChanged) {
            ASSERT_TRUE(SetSinkLevelSettled(TestSink, {{40000, 40000}, false}));
        }

        Started next(x, TestSink);
        next.End(SIGTERM);
        const Volumes expected = userChanged ? Volumes{40000, 40000} : Volumes{30000, 20000};
        EXPECT_TRUE(Until([&] { return LevelIs(TestSink, expected); }));
        EXPECT_EQ(Notes(), 0);
    }
}

// A server away when the tool is killed: the keeper waits for it and puts
// the levels back once it returns.
TEST_F(Keeper, WaitsForAServerThatIsAway)
{
    XServer x;
    Started started(x, TestSink);
    // Long enough for WirePlumber to store the held level, which the
    // restarted server then puts on the output.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ServerCtl("stop");
    started.tool.Signal(SIGKILL);
    EXPECT_NE(started.tool.Ended(), -1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(Alive(started.keeper)) << "the keeper waits";
    ServerCtl("start");
    EXPECT_TRUE(Until([&] { return LevelIs(TestSink, {30000, 20000}); }));
    EXPECT_TRUE(Until([&] { return !Alive(started.keeper); }));
}

// An output unplugged while held and plugged in again after the window has
// closed: the note keeps its levels, and the next start puts them back.
TEST_F(Keeper, AnOutputAwayAtCloseGetsItsLevelsAtTheNextStart)
{
    const std::string sink = "ondrix_away";
    const std::string load = "LC_ALL=C pactl load-module module-null-sink sink_name=" + sink + " channels=2";
    std::string module = RunCommand(load);
    ASSERT_TRUE(Until([&] {
        try {
            SetSinkLevel(sink, {25000, 15000});
            return LevelIs(sink, {25000, 15000});
        } catch (const ServerError&) {
            return false;
        }
    }));
    XServer x;
    {
        Started started(x, sink, {"PULSE_SINK=" + sink});
        RunCommand("LC_ALL=C pactl unload-module " + module);
        ASSERT_TRUE(Until([&] {
            try {
                ReadSinkLevel(sink);
                return false;
            } catch (const ServerError&) {
                return true;
            }
        }));
        started.End(SIGTERM);
    }
    EXPECT_EQ(Notes(), 1) << "the levels of the output that was away";
    // Back, at the held level it had when it went (a server that does not
    // remember it is told so here).
    module = RunCommand(load);
    ASSERT_TRUE(Until([&] {
        try {
            SetSinkLevel(sink, {Held, Held});
            return IsHeld(sink);
        } catch (const ServerError&) {
            return false;
        }
    }));
    Started next(x, sink, {"PULSE_SINK=" + sink});
    next.End(SIGTERM);
    EXPECT_TRUE(Until([&] { return LevelIs(sink, {25000, 15000}); }));
    EXPECT_EQ(Notes(), 0);
}

// A close mid-pattern puts the levels back itself, and its keeper stands
// down at once: a sound server that ends right afterwards (as at a logout)
// leaves no note, so the next start has nothing to mend.
TEST_F(Keeper, ACloseMidPatternStandsTheKeeperDown)
{
    XServer x;
    Started started(x, TestSink);
    StartSequence(x, started.tool, started.window);
    started.tool.Signal(SIGTERM);
    EXPECT_EQ(started.tool.Ended(), 0);
    ASSERT_TRUE(Until([&] { return LevelIs(TestSink, {30000, 20000}); }));
    ServerCtl("stop");
    EXPECT_TRUE(Until([&] { return !Alive(started.keeper); }));
    EXPECT_EQ(Notes(), 0) << "the levels were back: nothing is left to mend";
    ServerCtl("start");
}

// Outputs in a note that are away (an unplugged headset) cost a start
// nothing: the tool holds at once, and they wait in its own note.
TEST_F(Keeper, AwayOutputsInANoteDoNotHoldTheStartBack)
{
    const std::string folder = NoteFolder();
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::vector<SavedOutput> away;
    for (int k = 0; k < 5; ++k)
        away.push_back({"server:ondrix_unplugged_" + std::to_string(k), {20000, 20000}});
    ASSERT_TRUE(WriteLevelsNote(folder, "1-1", away));
    XServer x;
    Started started(x, TestSink);
    // Its own note carries the five for a later start.
    std::optional<std::vector<SavedOutput>> kept;
    ASSERT_TRUE(Until([&] {
        kept = OwnNote(started.tool.Pid());
        return kept && kept->size() == 6;
    }));
    started.End(SIGTERM);
    EXPECT_TRUE(Until([&] { return LevelIs(TestSink, {30000, 20000}); }));
    EXPECT_EQ(Notes(), 1) << "the away outputs wait in the note";
    std::filesystem::remove_all(folder);
}
