#include "guard/output_level_guard.h"

#include "guard/close_budget.h"
#include "mixer/audio_mixer.h"
#include "mixer/mixer_device.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace {

constexpr std::int32_t MasterDestination = 0;
constexpr std::int32_t MasterLine = -1;
constexpr std::int32_t FirstSourceLine = 0;
constexpr std::int32_t MuteOff = 0;

struct LineReading {
    ChannelLevels levels;
    std::int32_t mute = -1;
    bool outputThere = false;
};

LineReading Read(TAudioMixer& mixer, std::int32_t connection, std::int32_t destination = MasterDestination)
{
    LineReading reading;
    reading.outputThere = mixer.QueryLineLevels(destination, connection, reading.levels, reading.mute);
    return reading;
}

void Hold(TAudioMixer& mixer, std::int32_t connection, std::int32_t destination = MasterDestination)
{
    mixer.ApplyLineLevels(destination, connection, {HeldLevel}, MuteOff);
}

// A line with no volume to read is never taken as held: it is written on
// every check, as a line reading -1 always was.
bool AllHeld(const ChannelLevels& levels)
{
    return !levels.empty() && std::all_of(levels.begin(), levels.end(), [](std::int32_t v) { return v == HeldLevel; });
}

void HoldIfDrifted(TAudioMixer& mixer, std::int32_t connection, std::int32_t destination = MasterDestination)
{
    const LineReading now = Read(mixer, connection, destination);
    // Exact comparisons on every channel: a line that reads back anything
    // but the held level is written again. A mute of -1 (no mute control)
    // never triggers.
    if (!AllHeld(now.levels) || now.mute == 1)
        Hold(mixer, connection, destination);
}

std::vector<std::string> PathNames(TAudioMixer& mixer)
{
    const MixerDevice* device = mixer.Device();
    return device ? device->PathOutputNames() : std::vector<std::string>{};
}

// The destination that shows the output `name` of the path below the held
// one; none where it is not on the path now.
std::optional<std::int32_t> PathDestination(TAudioMixer& mixer, const std::string& name)
{
    const std::vector<std::string> names = PathNames(mixer);
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return std::nullopt;
    return static_cast<std::int32_t>(found - names.begin()) + 1;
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
    path_.clear();
    if (saved_)
        SavePath();
    // Told before the first write: from here on a level held is one the
    // keeper can put back.
    Tell();
    Hold(mixer_, MasterLine);
    Hold(mixer_, FirstSourceLine);
    HoldPath();
}

void OutputLevelGuard::SavePath()
{
    const std::vector<std::string> names = PathNames(mixer_);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (std::any_of(path_.begin(), path_.end(), [&](const SavedOutput& held) { return held.output == name; }))
            continue;
        if (const auto left = unrestored_.find(name); left != unrestored_.end()) {
            path_.push_back({name, left->second.master});
            unrestored_.erase(left);
        } else {
            path_.push_back({name, Read(mixer_, MasterLine, static_cast<std::int32_t>(k) + 1).levels});
        }
    }
}

void OutputLevelGuard::HoldPath()
{
    for (const SavedOutput& held : path_)
        if (const auto destination = PathDestination(mixer_, held.output))
            HoldIfDrifted(mixer_, MasterLine, *destination);
}

bool OutputLevelGuard::FollowPath()
{
    const std::vector<std::string> names = PathNames(mixer_);
    bool changed = false;
    // An output that left the path cannot be written through this device
    // any more: its levels wait for the guard to come back to it, or for
    // the keeper.
    for (auto held = path_.begin(); held != path_.end();) {
        if (std::find(names.begin(), names.end(), held->output) != names.end()) {
            ++held;
            continue;
        }
        unrestored_[held->output] = {held->levels, {}};
        held = path_.erase(held);
        changed = true;
    }
    const std::size_t before = path_.size();
    SavePath();
    return changed || path_.size() != before;
}

void OutputLevelGuard::Tell() const
{
    if (!savedHandler_)
        return;
    std::vector<SavedOutput> outputs = Unrestored();
    if (saved_ && !SavedMasterLevels.empty())
        outputs.push_back({savedOutput_, SavedMasterLevels});
    for (const SavedOutput& held : path_)
        if (!held.levels.empty())
            outputs.push_back(held);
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
    // The path below the output changed (a filter's master moved, a device
    // of a combined output came or went): told before the first write.
    if (FollowPath())
        Tell();
    HoldIfDrifted(mixer_, MasterLine);
    HoldIfDrifted(mixer_, FirstSourceLine);
    HoldPath();
}

bool OutputLevelGuard::Restore()
{
    Refresh(mixer_);
    MixerDevice* device = mixer_.Device();
    const auto deadline = std::chrono::steady_clock::now() + RestoreAnswerWait;
    // The output first, and its answer alone decides: its levels are what
    // anyone must put back otherwise.
    bool written = mixer_.ApplyLineLevels(MasterDestination, MasterLine, SavedMasterLevels, MuteOff);
    // The outputs below it: one no longer on the path keeps its saved
    // levels until the guard comes back to it, or for the keeper.
    for (const SavedOutput& held : path_) {
        const auto destination = PathDestination(mixer_, held.output);
        if (destination && !held.levels.empty() &&
            mixer_.ApplyLineLevels(*destination, MasterLine, held.levels, MuteOff))
            continue;
        unrestored_[held.output] = {held.levels, {}};
        written = false;
    }
    path_.clear();
    const bool confirmed = written && device && device->ConfirmWrites(RestoreAnswerWait);
    // Then the tool's stream, in what is left of the same wait. It ends with
    // the process, and at a close mid-pattern it is going or gone already,
    // so a write the server refuses there says nothing about the output.
    mixer_.ApplyLineLevels(MasterDestination, FirstSourceLine, SavedLineLevels, MuteOff);
    if (device) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    // One level would be spread over every channel, and a surplus dropped:
    // neither is what the output had.
    if (saved.size() != now.levels.size())
        return MendResult::Refused;
    mixer.ApplyLineLevels(MasterDestination, MasterLine, saved, MuteOff);
    // Put back only once the server has taken the write: whoever mends
    // ends right afterwards, and an unanswered write would be lost with it.
    MixerDevice* device = mixer.Device();
    if (!device || !device->ConfirmWrites(RestoreAnswerWait))
        return MendResult::Absent;
    return MendResult::Restored;
}
