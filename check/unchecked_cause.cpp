/*
 * Turns each reason for an unchecked send into a German sentence for the window and into a fixed
 * word for scripts, and turns such a word back into its reason. The way back searches with the way
 * out, so the words are spelled in one place.
 */
#include "check/unchecked_cause.h"

const char* UncheckedCauseText(UncheckedCause cause)
{
    switch (cause) {
    case UncheckedCause::NoRecording:
        return "Der Monitor des Ausgangs ließ sich nicht aufnehmen.";
    case UncheckedCause::RecordingBroke:
        return "Die Aufnahme des Monitors brach ab oder verlor einen Teil des Musters.";
    case UncheckedCause::RecordingLate:
        return "Die Aufnahme des Monitors begann erst nach dem Beginn des ersten Tons.";
    case UncheckedCause::DeviceNotFound:
        return "Das Gerät hinter dem virtuellen Ausgang ließ sich nicht finden.";
    case UncheckedCause::MonitorMuted:
        return "Der Monitor des Ausgangs ist stummgeschaltet.";
    case UncheckedCause::MonitorTooLow:
        return "Der Monitor des Ausgangs ist zu leise eingestellt.";
    }
    // Reached only by a value that is none of the enumerators; it then reads as NoRecording, here
    // and in UncheckedCauseWord.
    return "Der Monitor des Ausgangs ließ sich nicht aufnehmen.";
}

const char* UncheckedCauseWord(UncheckedCause cause)
{
    switch (cause) {
    case UncheckedCause::NoRecording:
        return "no-recording";
    case UncheckedCause::RecordingBroke:
        return "recording-broke";
    case UncheckedCause::RecordingLate:
        return "recording-late";
    case UncheckedCause::DeviceNotFound:
        return "device-not-found";
    case UncheckedCause::MonitorMuted:
        return "monitor-muted";
    case UncheckedCause::MonitorTooLow:
        return "monitor-too-low";
    }
    return "no-recording";
}

std::optional<UncheckedCause> UncheckedCauseOfWord(std::string_view word)
{
    // A kind missing from AllUncheckedCauses would still be written as a word but never read back.
    // The match is exact: "Monitor-Muted" gives nullopt.
    for (const UncheckedCause cause : AllUncheckedCauses)
        if (word == UncheckedCauseWord(cause))
            return cause;
    return std::nullopt;
}
