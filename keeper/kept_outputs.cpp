#include "keeper/kept_outputs.h"

#include "mixer/output_names.h"

#include <algorithm>
#include <utility>

namespace {

// How a kept name says an output is the card's, before the card's mixer.
const std::string CardPrefix = "card:";

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::string KeptOutputName(const std::string& deviceOutput, const std::string& cardMixer)
{
    return deviceOutput == CardOutputName ? CardPrefix + cardMixer : deviceOutput;
}

KeptOutputPlace PlaceOfKeptOutput(const std::string& keptName)
{
    if (StartsWith(keptName, ServerOutputPrefix))
        return {KeptOutputPlace::Kind::Server, keptName.substr(ServerOutputPrefix.size())};
    if (StartsWith(keptName, CardPrefix))
        return {KeptOutputPlace::Kind::Card, keptName.substr(CardPrefix.size())};
    return {};
}

std::vector<SavedOutput> KeptOutputs(const std::vector<SavedOutput>& held, const std::vector<SavedOutput>& carried,
                                     const std::string& cardMixer)
{
    std::vector<SavedOutput> kept;
    for (const SavedOutput& output : held)
        kept.push_back({KeptOutputName(output.output, cardMixer), output.levels});
    for (const SavedOutput& output : carried) {
        if (std::none_of(kept.begin(), kept.end(), [&](const SavedOutput& k) { return k.output == output.output; }))
            kept.push_back(output);
    }
    return kept;
}

KeeperReports::KeeperReports(std::string cardMixer, std::function<void(const Outputs&)> tell,
                             std::function<void(const Outputs&)> standDown)
    : cardMixer_(std::move(cardMixer)), tell_(std::move(tell)), standDown_(std::move(standDown))
{
}

void KeeperReports::Held(const Outputs& held)
{
    std::lock_guard lock(mutex_);
    held_ = held;
    tell_(KeptOutputs(held_, carried_, cardMixer_));
}

void KeeperReports::Carried(const Outputs& carried)
{
    std::lock_guard lock(mutex_);
    carried_ = carried;
    tell_(KeptOutputs(held_, carried_, cardMixer_));
}

void KeeperReports::StandDown(const Outputs& stillOut)
{
    std::lock_guard lock(mutex_);
    standDown_(KeptOutputs(stillOut, carried_, cardMixer_));
}
