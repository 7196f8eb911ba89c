#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Where the check of one pattern of a send stands.
enum class PatternCheck {
    Pending,   // not yet heard to its end
    Heard,     // heard whole at the output, as written
    Unchecked, // no check could be made (no monitor, recording refused or failed)
    Failed,    // the output did not play it as written
};

// What the status line says once a pattern has ended: "fertig", and
// whether the output's monitor heard it whole.
inline constexpr const char* CheckedDoneStatus = "fertig – am Ausgang geprüft";
inline constexpr const char* UncheckedDoneStatus = "fertig – nicht geprüft";

// The order in which a send's status texts may show: a pattern's "fertig",
// and every text after it, waits until that pattern's check is in, and
// never shows when the pattern was not heard as written. Where no check
// could be made, "fertig" waits until the sequence has gone past it, so no
// error of the output can follow it. Plain C++ with no lock: the caller
// keeps one for it.
class DoneStatusGate {
public:
    // Where the check of pattern `index` (from 0) stands.
    using PatternChecks = std::function<PatternCheck(std::size_t index)>;

    // A text of the sequence: it shows after everything before it.
    void Status(std::string utf8Text);
    // The next pattern has ended; its "fertig" waits for its check.
    void PatternEnded();
    // The sequence has returned: nothing follows its last pattern.
    void SequenceEnded();

    // The check of pattern `index` is decided, and so told once.
    using Decided = std::function<void(std::size_t index, PatternCheck check)>;

    // Takes the texts that may show now, in order. A failed pattern drops
    // its "fertig" and all that waited behind it: its error ends the send.
    // `decided` hears of each pattern whose check the texts pass, failed
    // ones included.
    std::vector<std::string> Release(const PatternChecks& checks, const Decided& decided = {});

private:
    static constexpr std::size_t NoPattern = static_cast<std::size_t>(-1);
    struct Waiting {
        std::string text;    // a text of the sequence; empty for a pattern's end
        std::size_t pattern; // the pattern that ended here, or NoPattern
    };

    std::deque<Waiting> waiting_;
    std::size_t patternsEnded_ = 0;
    bool sequenceEnded_ = false;
};
