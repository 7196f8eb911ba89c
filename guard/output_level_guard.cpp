#include "guard/output_level_guard.h"

#include "mixer/audio_mixer.h"
#include "mixer/mixer_device.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

constexpr std::int32_t MasterDestination = 0;
constexpr std::int32_t MasterLine = -1;
constexpr std::int32_t FirstSourceLine = 0;
constexpr std::int32_t MuteOff = 0;

// How long Restore waits for the server to confirm the levels it put back.
// A healthy server answers in well under 10 ms and a desktop server under
// load in a few hundred; any close must end the tool within 1.5 s whatever
// the server does, and this leaves the rest of that for stopping a tone
// and ending the process. Levels not confirmed by then are handed on.
constexpr auto RestoreAnswerWait = std::chrono::milliseconds(800);

struct LineReading {
    ChannelLevels levels;
    std::int32_t mute = -1;
    bool outputThere = false;
};

LineReading Read(TAudioMixer& mixer, std::int32_t connection)
{
    LineReading reading;
    reading.outputThere = mixer.QueryLineLevels(MasterDestination, connection, reading.levels, reading.mute);
    return reading;
}

void Hold(TAudioMixer& mixer, std::int32_t connection)
{
    mixer.ApplyLineLevels(MasterDestination, connection, {HeldLevel}, MuteOff);
}

// A line with no volume to read is never taken as held: it is written on
// every check, as a line reading -1 always was.
bool AllHeld(const ChannelLevels& levels)
{
    return !levels.empty() && std::all_of(levels.begin(), levels.end(), [](std::int32_t v) { return v == HeldLevel; });
}

void HoldIfDrifted(TAudioMixer& mixer, std::int32_t connection)
{
    const LineReading now = Read(mixer, connection);
    // Exact comparisons on every channel: a line that reads back anything
    // but the held level is written again. A mute of -1 (no mute control)
    // never triggers.
    if (!AllHeld(now.levels) || now.mute == 1)
        Hold(mixer, connection);
}

// Takes in what changed on the device since the last look.
void Refresh(TAudioMixer& mixer)
{
    if (MixerDevice* device = mixer.Device())
        device->Refresh();
}

bool OutputMoved(TAudioMixer& mixer)
{
    const MixerDevice* device = mixer.Device();
    if (!device)
        return false;
    const std::string wanted = device->WantedOutputName();
    return !wanted.empty() && wanted != device->OutputName();
}

} // namespace

struct OutputLevelGuard::Subscription {
    std::mutex mutex;
    std::function<void()> checkDue; // none once the guard is gone
    bool due = false;               // asked for a check that has not begun
};

OutputLevelGuard::OutputLevelGuard(TAudioMixer& mixer)
    : mixer_(mixer), subscription_(std::make_shared<Subscription>())
{
}

OutputLevelGuard::~OutputLevelGuard()
{
    std::lock_guard lock(subscription_->mutex);
    subscription_->checkDue = nullptr;
}

void OutputLevelGuard::Watch(std::function<void()> checkDue)
{
    {
        std::lock_guard lock(subscription_->mutex);
        subscription_->checkDue = std::move(checkDue);
    }
    MixerDevice* device = mixer_.Device();
    if (!device)
        return;
    // A burst of reports asks for one check.
    device->SetChangeHandler([subscription = subscription_] {
        std::lock_guard lock(subscription->mutex);
        if (subscription->due || !subscription->checkDue)
            return;
        subscription->due = true;
        subscription->checkDue();
    });
}

void OutputLevelGuard::TakeReports()
{
    std::lock_guard lock(subscription_->mutex);
    subscription_->due = false;
}

CheckTriggers OutputLevelGuard::Triggers() const
{
    const MixerDevice* device = mixer_.Device();
    // No mixer: nothing to hold, and nothing ever changes.
    if (!device)
        return {};
    if (!device->ReportsChanges())
        return {UnreportedCheckInterval, {}};
    return {SafetyNetCheckInterval, device->ChangeDescriptors()};
}

void OutputLevelGuard::Start()
{
    TakeReports();
    Refresh(mixer_);
    if (OutputMoved(mixer_))
        mixer_.Device()->MoveToWantedOutput();
    SaveAndHold();
}

void OutputLevelGuard::SaveAndHold()
{
    const std::string output = mixer_.Device() ? mixer_.Device()->OutputName() : std::string();
    if (const auto left = unrestored_.find(output); left != unrestored_.end()) {
        SavedMasterLevels = left->second.master;
        SavedLineLevels = left->second.line;
        unrestored_.erase(left);
        saved_ = true;
    } else {
        // Both readings come before the first write, so what is saved is
        // what the user had.
        const LineReading master = Read(mixer_, MasterLine);
        SavedMasterLevels = master.levels;
        SavedLineLevels = Read(mixer_, FirstSourceLine).levels;
        saved_ = master.outputThere;
    }
    savedOutput_ = output;
    // Told before the first write: from here on a level held is one the
    // keeper can put back.
    Tell();
    Hold(mixer_, MasterLine);
    Hold(mixer_, FirstSourceLine);
}

void OutputLevelGuard::Tell() const
{
    if (!savedHandler_)
        return;
    std::vector<SavedOutput> outputs = Unrestored();
    if (saved_ && !SavedMasterLevels.empty())
        outputs.push_back({savedOutput_, SavedMasterLevels});
    savedHandler_(outputs);
}

std::vector<SavedOutput> OutputLevelGuard::Unrestored() const
{
    std::vector<SavedOutput> outputs;
    for (const auto& [name, saved] : unrestored_)
        if (!saved.master.empty())
            outputs.push_back({name, saved.master});
    return outputs;
}

void OutputLevelGuard::Check()
{
    TakeReports();
    Refresh(mixer_);
    if (OutputMoved(mixer_)) {
        MixerDevice& device = *mixer_.Device();
        const std::string left = device.OutputName();
        if (!Restore() && !left.empty())
            unrestored_[left] = {SavedMasterLevels, SavedLineLevels};
        device.MoveToWantedOutput();
        SaveAndHold();
        return;
    }
    // An output that was not there when its levels were to be saved (a
    // server not up yet) is saved when it first shows.
    if (!saved_ && Read(mixer_, MasterLine).outputThere) {
        SaveAndHold();
        return;
    }
    HoldIfDrifted(mixer_, MasterLine);
    HoldIfDrifted(mixer_, FirstSourceLine);
}

bool OutputLevelGuard::Restore()
{
    const auto deadline = std::chrono::steady_clock::now() + RestoreAnswerWait;
    Refresh(mixer_);
    const bool written = mixer_.ApplyLineLevels(MasterDestination, MasterLine, SavedMasterLevels, MuteOff);
    MixerDevice* device = mixer_.Device();
    const bool confirmed = written && device && device->ConfirmWrites(RestoreAnswerWait);
    // The tool's stream ends with the process, and may just have ended (a
    // send stopped or finished right before): a write to it that the server
    // refuses for a stream already gone says nothing about the output's
    // levels, which are what the keeper is told of. It is waited for only
    // in what is left of the same deadline.
    mixer_.ApplyLineLevels(MasterDestination, FirstSourceLine, SavedLineLevels, MuteOff);
    if (device) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        device->ConfirmWrites(std::max(left, std::chrono::milliseconds(0)));
    }
    return confirmed;
}

MendResult MendOutput(TAudioMixer& mixer, const ChannelLevels& saved)
{
    Refresh(mixer);
    const LineReading now = Read(mixer, MasterLine);
    if (!now.outputThere)
        return MendResult::Absent;
    // On a card with coarse steps the held level reads back as the step it
    // became, here in a process that did not write it.
    const std::int32_t held = mixer.StoredLevel(MasterDestination, MasterLine, HeldLevel);
    const bool stillHeld = !now.levels.empty() && std::all_of(now.levels.begin(), now.levels.end(), [held](std::int32_t v) {
        return v == HeldLevel || v == held;
    });
    if (!stillHeld || now.mute == 1)
        return MendResult::LeftAlone;
    mixer.ApplyLineLevels(MasterDestination, MasterLine, saved, MuteOff);
    // Put back only once the server has taken the write: whoever mends
    // ends right afterwards, and an unanswered write would be lost with it.
    MixerDevice* device = mixer.Device();
    if (!device || !device->ConfirmWrites(RestoreAnswerWait))
        return MendResult::Absent;
    return MendResult::Restored;
}
