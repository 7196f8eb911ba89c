#pragma once

#include "check/checked_output.h"
#include "check/unchecked_cause.h"
#include "listener/pattern_decoder.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

// What a send came to, for the result line, the JSON document and the exit
// status: the one place that turns a send's outcome into any of them.
struct SendReport {
    struct Pattern {
        std::string group;  // "attenuation" or "dropout"
        std::string step;   // "22dB", "300ms", "none"
        PatternCheck check = PatternCheck::Pending; // Pending: never reached
    };
    std::string output;             // as the mixer names it ("server:NAME", "card")
    std::vector<Pattern> patterns;  // as sent, attenuation first
    std::vector<DecodedPattern> heard; // what the output's monitor heard
    std::string error;              // why the send ended early; empty when it did not
    std::string details;            // the figures behind a fault
    std::string uncheckedReason;    // why the check could not be made, as the check tells it; empty when it could
    std::optional<UncheckedCause> uncheckedCause; // its kind, which the result line gives in the user's language
    bool noOutput = false;          // no sound output or server to hold and play on
    int signal = 0;                 // the signal that ended it; 0 when none did
};

// The exit status of a send (cli/exit_status.h).
int ExitStatusOf(const SendReport& report);
// The verdict's word in the JSON document: "heard", "unchecked", "not-heard",
// "no-output", "stopped".
std::string VerdictOf(const SendReport& report);
// One line for the user, in the user's language.
std::string ResultLine(const SendReport& report);
// The JSON document; the field names are listed in the manual page.
QByteArray ReportJson(const SendReport& report);
// A report read back from its JSON document (as the window answers a send
// it was asked for): everything but what was heard, which stays in the
// document. Empty when `json` is not such a document.
std::optional<SendReport> ReportFromJson(const QByteArray& json);
