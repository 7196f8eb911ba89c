/*
 * Pairs a fixed cause with run-time details to build the exception for a failed sound output;
 * callers pick the cause, and Make appends the line that Detail formats.
 */
#pragma once

#include "player/sound_output.h"

#include <string>

// The texts of a sound output's errors: first what went wrong, in the
// window's German, then the output's name and the sound system's own reason
// for whoever has to look into it.
namespace output_errors {

// With output "(Standard)" and reason "no sound server answers" this gives: Tonausgabe
// "(Standard)": no sound server answers.
inline std::string Detail(const std::string& output, const std::string& reason)
{
    return "Tonausgabe \"" + output + "\": " + reason;
}

// Only builds the error, so the caller has to throw the result. `cause` must not be null, since a
// std::string is made from it.
inline SoundOutputError Make(const std::string& cause, const std::string& output, const std::string& reason)
{
    return SoundOutputError(cause + "\n" + Detail(output, reason));
}

// For a server that fails or times out while connecting; NotAnswering is for one that falls silent
// once the stream is open.
inline constexpr const char* Silent = "Der Soundserver antwortet nicht.";
inline constexpr const char* NoServer = "Kein Soundserver antwortet und keine Soundkarte ist erreichbar.";
inline constexpr const char* CannotOpen = "Die Tonausgabe lässt sich nicht öffnen.";
// Raised only before the stream has an output and any sound is written; later the same server
// error counts as OutputGone.
inline constexpr const char* Missing = "Diese Tonausgabe gibt es nicht.";
inline constexpr const char* ServerGone = "Der Soundserver ist während der Wiedergabe verschwunden. "
                                          "Das Muster wurde nicht vollständig gesendet.";
inline constexpr const char* OutputGone = "Die Tonausgabe ist während der Wiedergabe verschwunden. "
                                          "Das Muster wurde nicht vollständig gesendet.";
inline constexpr const char* Suspended = "Die Tonausgabe wurde während der Wiedergabe angehalten. "
                                         "Das Muster wurde nicht vollständig gesendet.";
// Raised for an underrun, except one at the end of a drain, where running dry is normal.
inline constexpr const char* TooBusy = "Der Rechner war zu beschäftigt, um die Tonausgabe rechtzeitig zu versorgen: "
                                       "der Ton hatte eine Lücke. Bitte erneut senden.";
inline constexpr const char* NotAnswering = "Der Soundserver antwortet nicht mehr. "
                                            "Das Muster wurde nicht vollständig gesendet.";
inline constexpr const char* Failed = "Die Wiedergabe ist fehlgeschlagen. Das Muster wurde nicht vollständig gesendet.";

} // namespace output_errors
