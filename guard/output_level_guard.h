#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAudioMixer;

// One level per channel on the mixer's volume scale, in the device's channel
// order; empty where a line had no volume control or did not exist.
using ChannelLevels = std::vector<std::int32_t>;

// Level at which both lines are held while the window is open.
inline constexpr std::int32_t HeldLevel = 65000;

// The levels an output had before the guard held it, by the name the mixer
// device gives the output.
struct SavedOutput {
    std::string output;
    ChannelLevels levels;
    bool operator==(const SavedOutput&) const = default;
};

// How often the guard looks at the output when nothing reports a change.
// Where the mixer reports nothing (a card's mixer without poll descriptors),
// every tenth of a second: a level changed there is back within that.
inline constexpr std::chrono::milliseconds UnreportedCheckInterval{100};
// Where it reports, the reports drive the guard, and this slow look is only
// a safety net for what no report shows: a write of the guard's own that the
// server refused or dropped leaves nothing changed to report. A level left
// wrong that way is back within this, and an idle window wakes no more
// often. Each wake of an idle process costs most of a millisecond of CPU on
// a busy machine (its caches gone cold), so at 10 s the idle window stays
// under a hundredth of a percent of a core.
inline constexpr std::chrono::milliseconds SafetyNetCheckInterval{10000};

// What makes the guard look at the output besides the change reports it
// subscribed to (OutputLevelGuard::Watch).
struct CheckTriggers {
    // Look at least this often; none: only when something reports.
    std::optional<std::chrono::milliseconds> interval;
    // Look whenever one of these is readable.
    std::vector<int> descriptors;
    bool operator==(const CheckTriggers&) const = default;
};

// Holds the master line (destination 0) and its first source line at
// HeldLevel with mute off while the window is open, and puts back the levels
// it found when the window closes. The guard subscribes to the mixer
// device's change reports itself (Watch) and says what else must wake it
// (Triggers); its owner runs Check when either does.
//
// When the device's output moves (a sound server's default output changes,
// or a server comes up where a card was held), the output left behind gets
// its saved levels back and the new one is saved and held. An output that
// could not be written when it was left (it had gone away) keeps its saved
// levels until the guard comes back to it, so a level held by the guard is
// never saved as the user's own.
//
// Where the output passes its sound on to device outputs (a filter, a
// combined output: MixerDevice::PathOutputNames), every output on that path
// is saved, held and put back as the output itself is; one that leaves the
// path keeps its saved levels until the guard comes back to it.
//
// Whoever must put the levels back when the window cannot (the keeper) is
// told of every output's saved levels before the guard first writes to it.
// The tool's stream is not among them: it ends with the process.
class OutputLevelGuard {
public:
    using SavedHandler = std::function<void(const std::vector<SavedOutput>&)>;

    explicit OutputLevelGuard(TAudioMixer& mixer);
    ~OutputLevelGuard();
    OutputLevelGuard(const OutputLevelGuard&) = delete;
    OutputLevelGuard& operator=(const OutputLevelGuard&) = delete;

    // Subscribes to the mixer device's change reports. `checkDue` is called
    // from whatever thread the device reports on, when a change is reported
    // and no check is due yet; its owner then runs Check on the thread that
    // uses the guard, and that Check answers every report made before it
    // began. Call once, before Start; nothing is called once the guard is
    // gone.
    void Watch(std::function<void()> checkDue);
    // When else to Check. They may change with every Start and Check, as
    // the output moves to a mixer that reports otherwise.
    CheckTriggers Triggers() const;

    // Called with the saved levels of every output the guard has held and
    // not yet put back, each time that changes, before the write that
    // holds a newly saved output. Set before Start.
    void SetSavedHandler(SavedHandler handler) { savedHandler_ = std::move(handler); }

    void Start(); // save both lines, then force both
    void Check(); // follow a moved output; force each line that has drifted or is muted
    // The saved levels back, mute off. True only when the output was there
    // and its device confirmed every write within a deadline (under a
    // second); false leaves the levels to whoever takes over after the tool.
    bool Restore();
    // The outputs whose levels are still out after Restore: those that went
    // away while held.
    std::vector<SavedOutput> Unrestored() const;

    ChannelLevels SavedMasterLevels;
    ChannelLevels SavedLineLevels;

private:
    struct Subscription;

    void SaveAndHold();
    // The outputs on the path below the held one that are not saved yet.
    void SavePath();
    void HoldPath();
    // Takes in a changed path; true when what is saved changed.
    bool FollowPath();
    // A check begins: reports from here on ask for the next one.
    void TakeReports();
    void Tell() const;

    struct Saved {
        ChannelLevels master;
        ChannelLevels line;
    };

    TAudioMixer& mixer_;
    SavedHandler savedHandler_;
    bool saved_ = false; // the saved levels were read from an output that was there
    std::string savedOutput_; // the output SavedMasterLevels belong to
    std::vector<SavedOutput> path_; // the outputs below it, saved and held
    std::map<std::string, Saved> unrestored_; // by output name
    // Shared with the device's reporting thread, which may outlive the guard.
    std::shared_ptr<Subscription> subscription_;
};

// What became of an output's saved levels when they were offered back
// after the tool that held the output ended without putting them back.
enum class MendResult {
    Restored,  // the output still showed the held level: the saved levels are back
    LeftAlone, // someone changed the level since: the change stands
    Absent,    // the output is not there
    Refused,   // the saved levels do not fit the output (another channel count): none is written
};

// Puts `saved` back on the output the mixer shows as destination 0, but only
// while every channel still reads HeldLevel with mute off: any other level is
// a change made since the tool ended, which is the user's to keep. Mute goes
// off, as at a clean close. Levels for another channel count than the
// output's are not the output's own: nothing is written.
MendResult MendOutput(TAudioMixer& mixer, const ChannelLevels& saved);
