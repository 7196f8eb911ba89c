#pragma once

#include "guard/output_level_guard.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// How a note and the keeper name an output, from the name the mixer device
// gives it (output_names.h): a server's output keeps its name
// ("server:NAME"); the card, which the device calls "card", gets its ALSA
// mixer's name ("card:hw:1"), so it is found again by a process that parsed
// no options.
std::string KeptOutputName(const std::string& deviceOutput, const std::string& cardMixer);

// What a kept name says to open.
struct KeptOutputPlace {
    enum class Kind { None, Server, Card };
    Kind kind = Kind::None; // None: a name of neither form
    std::string name;       // the server's name of the output, or the card's ALSA mixer
    bool operator==(const KeptOutputPlace&) const = default;
};
KeptOutputPlace PlaceOfKeptOutput(const std::string& keptName);

// Every output whose saved levels are out, for the keeper: those the guard
// holds now, in their kept names, then those carried from a note of an
// earlier run under a name not yet among them.
std::vector<SavedOutput> KeptOutputs(const std::vector<SavedOutput>& held, const std::vector<SavedOutput>& carried,
                                     const std::string& cardMixer);

// What the keeper is told. The guard reports on the GUI thread and the mend
// of left notes on its own; each report tells the keeper every output out
// now, one report at a time.
class KeeperReports {
public:
    using Outputs = std::vector<SavedOutput>;
    // `tell` and `standDown`: the keeper's Tell and StandDown.
    KeeperReports(std::string cardMixer, std::function<void(const Outputs&)> tell,
                  std::function<void(const Outputs&)> standDown);

    // The guard's saved levels of every output it holds.
    void Held(const Outputs& held);
    // The outputs of left notes that were not there (already in kept names).
    void Carried(const Outputs& carried);
    // The window put the levels back; `stillOut` are those it could not.
    void StandDown(const Outputs& stillOut);

private:
    const std::string cardMixer_;
    const std::function<void(const Outputs&)> tell_;
    const std::function<void(const Outputs&)> standDown_;
    std::mutex mutex_;
    Outputs held_;    // guarded by mutex_
    Outputs carried_; // guarded by mutex_
};
