#include "app/left_notes.h"
#include "guard/output_level_guard.h"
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

#include <fcntl.h>
#include <sys/file.h>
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
