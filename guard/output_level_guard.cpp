#include "guard/output_level_guard.h"

#include "mixer/audio_mixer.h"

namespace {

constexpr std::int32_t MasterDestination = 0;
constexpr std::int32_t MasterLine = -1;
constexpr std::int32_t FirstSourceLine = 0;
constexpr std::int32_t MuteOff = 0;

struct LineReading {
    LevelPair levels;
    std::int32_t mute = -1;
};

LineReading Read(TAudioMixer& mixer, std::int32_t connection)
{
    LineReading reading;
    bool twoChannels, volumeDisabled, muteDisabled, fromSelector;
    mixer.QueryLineVolume(MasterDestination, connection, reading.levels.left, reading.levels.right,
                          reading.mute, twoChannels, volumeDisabled, muteDisabled, fromSelector);
    return reading;
}

void Hold(TAudioMixer& mixer, std::int32_t connection)
{
    mixer.ApplyLineVolume(MasterDestination, connection, HeldLevel, HeldLevel, MuteOff);
}

void HoldIfDrifted(TAudioMixer& mixer, std::int32_t connection)
{
    const LineReading now = Read(mixer, connection);
    // Exact comparisons: a line that reads back anything but the held level
    // is written again. A mute of -1 (no mute control) never triggers.
    if (now.levels.left != HeldLevel || now.levels.right != HeldLevel || now.mute == 1)
        Hold(mixer, connection);
}

} // namespace

OutputLevelGuard::OutputLevelGuard(TAudioMixer& mixer) : mixer_(mixer) {}

void OutputLevelGuard::Start()
{
    // Both readings come before the first write, so what is saved is what
    // the user had.
    SavedMasterLevels = Read(mixer_, MasterLine).levels;
    SavedLineLevels = Read(mixer_, FirstSourceLine).levels;
    Hold(mixer_, MasterLine);
    Hold(mixer_, FirstSourceLine);
}

void OutputLevelGuard::Check()
{
    HoldIfDrifted(mixer_, MasterLine);
    HoldIfDrifted(mixer_, FirstSourceLine);
}

void OutputLevelGuard::Restore()
{
    mixer_.ApplyLineVolume(MasterDestination, MasterLine, SavedMasterLevels.left,
                           SavedMasterLevels.right, MuteOff);
    mixer_.ApplyLineVolume(MasterDestination, FirstSourceLine, SavedLineLevels.left,
                           SavedLineLevels.right, MuteOff);
}
