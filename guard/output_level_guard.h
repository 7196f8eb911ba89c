#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

// Holds the master line (destination 0) and its first source line at
// HeldLevel with mute off while the window is open, and puts back the levels
// it found when the window closes. The window calls Check on every tick of
// its timer and whenever the mixer device reports a change.
//
// When the device's output moves (a sound server's default output changes,
// or a server comes up where a card was held), the output left behind gets
// its saved levels back and the new one is saved and held. An output that
// could not be written when it was left (it had gone away) keeps its saved
// levels until the guard comes back to it, so a level held by the guard is
// never saved as the user's own.
//
// Whoever must put the levels back when the window cannot (the keeper) is
// told of every output's saved levels before the guard first writes to it.
// The tool's stream is not among them: it ends with the process.
class OutputLevelGuard {
public:
    using SavedHandler = std::function<void(const std::vector<SavedOutput>&)>;

    explicit OutputLevelGuard(TAudioMixer& mixer);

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
    void SaveAndHold();
    void Tell() const;

    struct Saved {
        ChannelLevels master;
        ChannelLevels line;
    };

    TAudioMixer& mixer_;
    SavedHandler savedHandler_;
    bool saved_ = false; // the saved levels were read from an output that was there
    std::string savedOutput_; // the output SavedMasterLevels belong to
    std::map<std::string, Saved> unrestored_; // by output name
};

// What became of an output's saved levels when they were offered back
// after the tool that held the output ended without putting them back.
enum class MendResult {
    Restored,  // the output still showed the held level: the saved levels are back
    LeftAlone, // someone changed the level since: the change stands
    Absent,    // the output is not there
};

// Puts `saved` back on the output the mixer shows as destination 0, but only
// while every channel still reads HeldLevel with mute off: any other level is
// a change made since the tool ended, which is the user's to keep. Mute goes
// off, as at a clean close.
MendResult MendOutput(TAudioMixer& mixer, const ChannelLevels& saved);
