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
    return "Der Monitor des Ausgangs ließ sich nicht aufnehmen.";
}
