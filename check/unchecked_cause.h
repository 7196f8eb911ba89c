#pragma once

#include <optional>
#include <string_view>

// Why a send could not be checked at the output, by what it means to the
// user. The kind gives the window its words; the technician's account of
// what failed goes with it as text (CheckedOutput::UncheckedReason).
enum class UncheckedCause {
    NoRecording,    // the output's monitor could not be recorded
    RecordingBroke, // the recording stopped, or lost part of a tone
    RecordingLate,  // the recording began after the first tone had begun
    DeviceNotFound, // a virtual output whose device output cannot be found
    MonitorMuted,   // the user muted the output's monitor
    MonitorTooLow,  // the output's monitor is turned down too far to judge
};

// Every kind, for whatever reads or lists them all.
inline constexpr UncheckedCause AllUncheckedCauses[] = {
    UncheckedCause::NoRecording,    UncheckedCause::RecordingBroke, UncheckedCause::RecordingLate,
    UncheckedCause::DeviceNotFound, UncheckedCause::MonitorMuted,   UncheckedCause::MonitorTooLow};

// What the window says of it, as one German sentence.
const char* UncheckedCauseText(UncheckedCause cause);
// The kind as one word for scripts ("monitor-muted"), and back.
const char* UncheckedCauseWord(UncheckedCause cause);
std::optional<UncheckedCause> UncheckedCauseOfWord(std::string_view word);
