#pragma once

#include <cstdint>
#include <map>
#include <string>

class TAudioMixer;

// A left and a right level on the mixer's volume scale; -1 where a line
// had no volume control or did not exist.
struct LevelPair {
    std::int32_t left = -1;
    std::int32_t right = -1;
};

// Level at which both lines are held while the window is open.
inline constexpr std::int32_t HeldLevel = 65000;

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
class OutputLevelGuard {
public:
    explicit OutputLevelGuard(TAudioMixer& mixer);

    void Start(); // save both lines, then force both
    void Check(); // follow a moved output; force each line that has drifted or is muted
    // The saved levels back, mute off. True only when the output was there
    // and its device confirmed every write within a deadline (under a
    // second); false leaves the levels to whoever takes over after the tool.
    bool Restore();

    LevelPair SavedMasterLevels;
    LevelPair SavedLineLevels;

private:
    void SaveAndHold();

    struct Saved {
        LevelPair master;
        LevelPair line;
    };

    TAudioMixer& mixer_;
    bool saved_ = false; // the saved levels were read from an output that was there
    std::map<std::string, Saved> unrestored_; // by output name
};
