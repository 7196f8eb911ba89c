#include "keeper/left_notes.h"
#include "guard/output_level_guard.h"
#include "keeper/keeper.h"
#include "keeper/levels_note.h"
#include "keeper/note_folder.h"

#include "fakes/memory_mixer_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Values = std::vector<std::int32_t>;
using Outputs = std::vector<SavedOutput>;

TEST(LevelsNote, RoundTripsAndRefusesWhatIsNotWhole)
{
    const Outputs outputs{{"server:speakers", {30000, 20000}},
                          {"server:surround", {6553, 13107, 19660, 26214, 32768, 39321}},
                          {"card:hw:1", {78643}},
                          {"server:a name with spaces", {0, 2147483647}}};
    const std::string text = FormatLevels(outputs);
    EXPECT_EQ(ParseLevels(text), outputs);
    EXPECT_EQ(ParseLevels(FormatLevels({})), Outputs{});

    const std::string refused[] = {
        "",
        "ondrix-levels 1\noutput 2 1 2 server:x\n",                  // cut before its end
        "ondrix-levels 1\noutput 2 1 2 server:x\nend",               // end without its newline
        "ondrix-levels 2\nend\n",                                    // another format
        "ondrix-levels 1\noutput 3 1 2 server:x\nend\n",             // fewer levels than channels
        "ondrix-levels 1\noutput 2 1 -2 server:x\nend\n",            // a negative level
        "ondrix-levels 1\noutput 2 1 99999999999 server:x\nend\n",   // beyond the scale
        "ondrix-levels 1\noutput 0 server:x\nend\n",                 // no channel
        "ondrix-levels 1\noutput 65 " + std::string(65 * 2, ' ') + "x\nend\n", // too many
        "ondrix-levels 1\noutput 1 1 \nend\n",                       // no name
        "ondrix-levels 1\noutput 1 1x server:x\nend\n",              // not a number
        "ondrix-levels 1\nend\nend\n",                               // more after the end
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(ParseLevels(text).has_value()) << text;

    // What the format cannot carry is left out, not written wrong.
    EXPECT_EQ(ParseLevels(FormatLevels({{"server:two\nlines", {1}}, {"server:ok", {1}}, {"server:none", {}}})),
              (Outputs{{"server:ok", {1}}}));
}

// A mixer device that lends out one held in the test, so what a mend
// wrote can be looked at after the mend has let its device go.
class Lent final : public MixerDevice {
public:
    explicit Lent(MemoryMixerDevice& device) : device_(device) {}
    const std::vector<MixerDestination>& Destinations() const override { return device_.Destinations(); }
    std::optional<std::vector<std::int32_t>> ReadControl(int id, int count) override
    {
        return device_.ReadControl(id, count);
    }
    void WriteControl(int id, const std::vector<std::int32_t>& values) override { device_.WriteControl(id, values); }

private:
    MemoryMixerDevice& device_;
};

class LeftNotes : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ondrix-notes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        for (const char* name : {"server:held", "server:changed"}) {
            MemoryMixerDevice& d = outputs[name];
            d.layout = {{{100, 2, {{1, ControlKind::Volume, 0, std::nullopt}, {2, ControlKind::Mute, ControlUniform, std::nullopt}}}, {}}};
            d.values = {{1, {65000, 65000}}, {2, {0}}};
        }
        outputs["server:changed"].values[1] = {40000, 40000};
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    KeptOutputOpener Opener()
    {
        // Called for the outputs of a note side by side.
        return [this](const std::string& name, std::chrono::steady_clock::time_point) -> std::unique_ptr<MixerDevice> {
            std::lock_guard lock(openMutex);
            ++opened;
            if (name == "server:no answer")
                return nullptr;
            return std::make_unique<Lent>(outputs[name]); // an unknown name: a device without the output
        };
    }

    std::string folder;
    std::map<std::string, MemoryMixerDevice> outputs;
    std::mutex openMutex;
    int opened = 0;
};

// A note whose keeper is gone: an output still held gets its levels, one
// changed since keeps the change, one away or whose server does not answer
// is handed back to keep; the note goes, so a second look mends nothing.
TEST_F(LeftNotes, AreMendedOnceAndWhatIsAwayIsKept)
{
    const Outputs note{{"server:held", {30000, 20000}},
                       {"server:changed", {1000, 1000}},
                       {"server:unplugged", {5000, 6000}},
                       {"server:no answer", {7000}}};
    ASSERT_TRUE(WriteLevelsNote(folder, "gone", note));
    Outputs kept;
    const Outputs carried = MendLeftNotes(folder, "me", Opener(), [&](const Outputs& o) { kept = o; });

    const Outputs away{{"server:unplugged", {5000, 6000}}, {"server:no answer", {7000}}};
    EXPECT_EQ(carried, away);
    EXPECT_EQ(kept, away) << "handed over before the note went";
    EXPECT_EQ(outputs["server:held"].values[1], (Values{30000, 20000}));
    EXPECT_EQ(outputs["server:changed"].values[1], (Values{40000, 40000}));
    EXPECT_TRUE(outputs["server:changed"].writes.empty());
    EXPECT_FALSE(std::filesystem::exists(NoteFilesOf(folder, "gone").note));

    // The tool that mended it holds the output again; a second start finds
    // no note to put its levels back from.
    outputs["server:held"].values[1] = {65000, 65000};
    opened = 0;
    EXPECT_TRUE(MendLeftNotes(folder, "other", Opener(), {}).empty());
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(outputs["server:held"].values[1], (Values{65000, 65000}));
}

// A note whose keeper still holds its lock is the keeper's: a start leaves
// it alone, and so does the tool whose own note it is.
TEST_F(LeftNotes, ANoteWhoseKeeperLivesIsLeftToIt)
{
    ASSERT_TRUE(WriteLevelsNote(folder, "alive", {{"server:held", {30000, 20000}}}));
    const int lock = open(NoteFilesOf(folder, "alive").lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    EXPECT_TRUE(MendLeftNotes(folder, "me", Opener(), {}).empty());
    EXPECT_TRUE(MendLeftNotes(folder, "alive", Opener(), {}).empty());
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(std::filesystem::exists(NoteFilesOf(folder, "alive").note));
    close(lock);

    MendLeftNotes(folder, "me", Opener(), {});
    EXPECT_EQ(outputs["server:held"].values[1], (Values{30000, 20000})) << "once the keeper is gone";
}

// The window's device hears of what the mend put back (through a device of
// its own) only a while later: it shows no output until the mend is done
// and it has then read its state afresh, so the guard's first look saves
// the levels put back, not the held ones still in its picture.
TEST_F(LeftNotes, TheWindowsDeviceShowsOnceReadAfreshAfterTheMend)
{
    ASSERT_TRUE(WriteLevelsNote(folder, "ended", {{"server:held", {30000, 20000}}}));
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    KeptOutputOpener slow = [&, open = Opener()](const std::string& name, std::chrono::steady_clock::time_point by) {
        answered.wait();
        return open(name, by);
    };
    auto window = std::make_unique<MemoryMixerDevice>();
    window->layout = outputs["server:held"].layout;
    window->afreshAnswered = false;
    MemoryMixerDevice& inner = *window;
    LeftNotesMend mend({folder}, "own", slow, {});
    const std::unique_ptr<MixerDevice> held = mend.HoldBack(std::move(window));

    held->Refresh();
    EXPECT_TRUE(held->Destinations().empty()) << "nothing while the mend is under way";
    EXPECT_EQ(inner.afreshAsked, 0) << "an answer now would come before the mend's writes";

    answer.set_value();
    for (int tries = 0; !mend.Done() && tries < 500; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(mend.Done());
    EXPECT_EQ(outputs["server:held"].values[1], (Values{30000, 20000}));
    held->Refresh();
    EXPECT_EQ(inner.afreshAsked, 1);
    EXPECT_TRUE(held->Destinations().empty()) << "nothing until the device has read afresh";

    inner.afreshAnswered = true;
    held->Refresh();
    held->Refresh();
    EXPECT_EQ(held->Destinations().size(), 1u);
    EXPECT_EQ(inner.afreshAsked, 1) << "asked once";
}

} // namespace

namespace {

// A note as it lies on the disk, made by hand.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

} // namespace

// Notes that must not be believed, each on its own: none of their levels
// reaches an output (it stays at the held level), the user is told, naming
// the output where the note could be read, and the note is kept aside as
// .rejected. A good note beside them is used.
TEST_F(LeftNotes, AHostileNoteIsNeverApplied)
{
    const std::string good = FormatLevels({{"server:held", {30000, 20000}}});
    std::string crlf;
    for (const char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string damaged = good;
    damaged[damaged.find("30000")] = '9';
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::vector<std::string> named; // the outputs the refusal names
    };
    const std::vector<Case> cases = {
        {"an absurd level", [](const std::string& p) { Put(p, FormatLevels({{"server:held", {2147483647, 2147483647}}})); },
         {"server:held"}},
        {"just above the slider's top", [](const std::string& p) { Put(p, FormatLevels({{"server:held", {MaxNoteLevel + 1, 1}}})); },
         {"server:held"}},
        {"one level for two channels", [](const std::string& p) { Put(p, FormatLevels({{"server:held", {30000}}})); },
         {"server:held"}},
        {"six levels for two channels",
         [](const std::string& p) { Put(p, FormatLevels({{"server:held", Values(6, 30000)}})); }, {"server:held"}},
        {"cut short", [&](const std::string& p) { Put(p, good.substr(0, good.size() - 5)); }, {}},
        {"cut after its last output", [&](const std::string& p) { Put(p, good.substr(0, good.find("end"))); }, {}},
        {"garbage", [](const std::string& p) { Put(p, std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + "output 2 1 1 server:held\n"); }, {}},
        {"CRLF", [&](const std::string& p) { Put(p, crlf); }, {}},
        {"a digit changed", [&](const std::string& p) { Put(p, damaged); }, {}},
        {"200 MB", [](const std::string& p) {
             Put(p, FormatLevels({{"server:held", {30000, 20000}}}));
             ASSERT_EQ(truncate(p.c_str(), 200 << 20), 0); // sparse: costs the disk nothing
         }, {}},
        {"another user's", [&](const std::string& p) { Put(p, good); ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0); }, {}},
        {"writable by others", [&](const std::string& p) { Put(p, good); ASSERT_EQ(chmod(p.c_str(), 0666), 0); }, {}},
        {"a symbolic link", [&](const std::string& p) {
             Put(folder + "/elsewhere", good);
             ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), p.c_str()), 0);
         }, {}},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outputs["server:held"].values[1] = {65000, 65000};
        outputs["server:held"].writes.clear();
        const std::string note = NoteFilesOf(folder, "bad").note;
        c.make(note);
        std::vector<NoteRefusal> refusals;
        const Outputs carried =
            MendLeftNotes(folder, "me", Opener(), {}, [&](const NoteRefusal& r) { refusals.push_back(r); });
        EXPECT_TRUE(carried.empty());
        EXPECT_EQ(outputs["server:held"].values[1], (Values{65000, 65000})) << "nothing of it applied";
        EXPECT_TRUE(outputs["server:held"].writes.empty());
        ASSERT_EQ(refusals.size(), 1u) << "the user hears of it";
        EXPECT_EQ(refusals[0].outputs, c.named);
        EXPECT_EQ(refusals[0].keptAs, note + ".rejected");
        EXPECT_FALSE(Exists(note));
        EXPECT_TRUE(Exists(note + ".rejected")) << "kept aside, not deleted";
        EXPECT_FALSE(RefusedNoteText(refusals[0]).empty());
        std::filesystem::remove(note + ".rejected");
        std::filesystem::remove(folder + "/elsewhere");
        // A note kept aside is not read again.
        EXPECT_TRUE(MendLeftNotes(folder, "me", Opener(), {}, [&](const NoteRefusal& r) { refusals.push_back(r); }).empty());
        EXPECT_EQ(refusals.size(), 1u);
    }

    // At the slider's top exactly, the levels are the user's.
    ASSERT_TRUE(WriteLevelsNote(folder, "good", {{"server:held", {MaxNoteLevel, 20000}}}));
    bool refused = false;
    MendLeftNotes(folder, "me", Opener(), {}, [&](const NoteRefusal&) { refused = true; });
    EXPECT_FALSE(refused);
    EXPECT_EQ(outputs["server:held"].values[1], (Values{MaxNoteLevel, 20000}));
}

// A note folder that is not the user's own is not used at all: not read,
// not written. Anyone who may write into it could plant or replace a note.
TEST_F(LeftNotes, AFolderThatIsNotTheUsersOwnIsNotUsed)
{
    struct Case {
        const char* name;
        std::function<std::string()> make; // the folder as the tool is told it
    };
    const Case cases[] = {
        {"another user's", [&] {
             const std::string f = folder + "/foreign";
             std::filesystem::create_directory(f);
             EXPECT_EQ(chown(f.c_str(), 65534, 65534), 0);
             return f;
         }},
        {"writable by everyone", [&] {
             const std::string f = folder + "/shared";
             std::filesystem::create_directory(f);
             EXPECT_EQ(chmod(f.c_str(), 01777), 0);
             return f;
         }},
        {"a symbolic link to the user's own", [&] {
             const std::string f = folder + "/real";
             std::filesystem::create_directory(f);
             EXPECT_EQ(symlink(f.c_str(), (folder + "/link").c_str()), 0);
             return folder + "/link";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = c.make();
        // A note planted there by whoever could.
        Put(f + "/levels-planted.note", FormatLevels({{"server:held", {30000, 20000}}}));
        EXPECT_TRUE(MendLeftNotes(f, "me", Opener(), {}).empty());
        EXPECT_EQ(opened, 0) << "not read";
        EXPECT_FALSE(WriteLevelsNote(f, "me", {{"server:held", {1, 1}}}));
        EXPECT_FALSE(NoteFolderTakesNotes(f));
        EXPECT_FALSE(Exists(NoteFilesOf(f, "me").note));
    }
    EXPECT_EQ(outputs["server:held"].values[1], (Values{65000, 65000}));
}

// A note is replaced through a temporary file and a rename: a reader that
// opened the old note reads it whole, never a mix or a part of the new one;
// nothing of the temporary file is left.
TEST_F(LeftNotes, ANoteIsReplacedWholeNeverRewrittenInPlace)
{
    const Outputs first{{"server:held", {30000, 20000}}};
    ASSERT_TRUE(WriteLevelsNote(folder, "me", first));
    std::ifstream reader(NoteFilesOf(folder, "me").note, std::ios::binary);
    ASSERT_TRUE(WriteLevelsNote(folder, "me", {{"server:held", {1, 2}}, {"server:other", {3}}}));
    std::stringstream read;
    read << reader.rdbuf();
    EXPECT_EQ(ParseLevels(read.str()), first);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// Outputs of a note are looked at side by side, and one that is not there
// is not waited for: each is opened once everyone has begun, and an away
// output is looked at once.
TEST_F(LeftNotes, OutputsAreMendedSideBySideAndAnAwayOneIsNotWaitedFor)
{
    constexpr int Away = 5;
    std::mutex mutex;
    std::condition_variable allIn;
    int entered = 0;
    bool sideBySide = true;
    std::atomic<int> looks{0};
    KeptOutputOpener open = [&](const std::string&, std::chrono::steady_clock::time_point) -> std::unique_ptr<MixerDevice> {
        std::unique_lock lock(mutex);
        ++entered;
        allIn.notify_all();
        // Serial, the first would wait here alone until the deadline.
        if (!allIn.wait_for(lock, std::chrono::seconds(5), [&] { return entered == Away; }))
            sideBySide = false;
        auto device = std::make_unique<MemoryMixerDevice>(); // no output: away
        device->onRefresh = [&] { ++looks; };
        return device;
    };
    Outputs away;
    for (int k = 0; k < Away; ++k)
        away.push_back({"server:unplugged " + std::to_string(k), {1000}});
    const MendReport report = MendOutputs(away, open, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(sideBySide);
    EXPECT_EQ(report.away, away);
    EXPECT_EQ(looks.load(), Away) << "each away output looked at once";
}

namespace {

// A small file system of its own, for a state folder that is full or
// read-only; needs the right to mount (the tests run as root).
class SmallMount {
public:
    explicit SmallMount(const std::string& at) : at_(at)
    {
        std::filesystem::create_directories(at);
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k,mode=0700") == 0;
    }
    ~SmallMount()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    void Fill()
    {
        std::ofstream filler(at_ + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int k = 0; k < 64 && filler; ++k)
            filler << block << std::flush;
    }
    bool MakeReadOnly() { return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string at_;
    bool mounted_ = false;
};

} // namespace

// The keeper holds its note's lock from before it first writes the note to
// its end: a start that looks meanwhile leaves the note to it. Where the
// state folder takes no note (another user's, full, read-only), the note
// goes to the runtime folder, where it survives a kill.
TEST_F(LeftNotes, TheKeeperLocksItsNoteAndKeepsItWhereItCan)
{
    struct Case {
        const char* name;
        std::string kind;
    };
    const Case cases[] = {{"the state folder", "own"},
                          {"another user's state folder", "foreign"},
                          {"a full state folder", "full"},
                          {"a read-only state folder", "read-only"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = folder + "/" + c.kind;
        const std::string state = base + "/state/ondrix", runtime = base + "/runtime/ondrix";
        std::filesystem::create_directories(base + "/runtime");
        std::optional<SmallMount> small;
        if (c.kind == "foreign") {
            std::filesystem::create_directories(state);
            ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
        } else if (c.kind == "full" || c.kind == "read-only") {
            small.emplace(base + "/state");
            if (!small->Mounted()) {
                std::printf("skipped %s: no right to mount\n", c.name);
                continue;
            }
            std::filesystem::create_directories(state);
            if (c.kind == "full")
                small->Fill();
            else
                ASSERT_TRUE(small->MakeReadOnly());
        }
        EXPECT_EQ(NoteFolderTakesNotes(state), c.kind == "own");
        const std::string kept = c.kind == "own" ? state : runtime;

        KeeperLink link = StartKeeper(state, Opener(), runtime);
        ASSERT_FALSE(link.Id().empty());
        const NoteFiles files = NoteFilesOf(kept, link.Id());
        link.Tell({{"server:held", {30000, 20000}}});
        for (int tries = 0; !Exists(files.note) && tries < 500; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(Exists(files.note));
        EXPECT_FALSE(Exists(NoteFilesOf(c.kind == "own" ? runtime : state, link.Id()).note));

        const int lock = open(files.lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        EXPECT_NE(flock(lock, LOCK_EX | LOCK_NB), 0) << "the keeper holds its lock";
        close(lock);
        EXPECT_TRUE(MendLeftNotes(kept, "other", Opener(), {}).empty());
        EXPECT_EQ(opened, 0) << "a note whose keeper lives is its keeper's";
        EXPECT_TRUE(Exists(files.note));

        link.StandDown({});
        for (int tries = 0; Exists(files.lock) && tries < 500; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(Exists(files.lock)) << "the keeper ends";
        EXPECT_FALSE(Exists(files.note)) << "the window put the levels back";
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}
