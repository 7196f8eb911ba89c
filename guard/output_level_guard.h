#pragma once

#include <cstdint>

class TAudioMixer;

// A left and a right level on the mixer's 0..65535 scale; -1 where a line
// had no volume control or did not exist.
struct LevelPair {
    std::int32_t left = -1;
    std::int32_t right = -1;
};

// Level at which both lines are held while the window is open.
inline constexpr std::int32_t HeldLevel = 65000;

// Holds the master line (destination 0) and its first source line at
// HeldLevel with mute off while the window is open, and puts back the levels
// it found when the window closes. It polls: the window's timer calls Check.
class OutputLevelGuard {
public:
    explicit OutputLevelGuard(TAudioMixer& mixer);

    void Start();   // save both lines, then force both
    void Check();   // force each line that has drifted or is muted
    void Restore(); // the saved levels back, mute off

    LevelPair SavedMasterLevels;
    LevelPair SavedLineLevels;

private:
    TAudioMixer& mixer_;
};
