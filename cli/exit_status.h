#pragma once

// What `ondrix send` and `ondrix export` end with, for scripts. The manual
// page lists the same codes (packaging/ondrix.1.in); keep the two together.
namespace exit_status {
inline constexpr int Heard = 0;         // every pattern heard whole at the output; export: file written
inline constexpr int Failed = 1;        // anything not named below (an error of the tool itself)
inline constexpr int Usage = 2;         // a wrong command line
inline constexpr int Unchecked = 3;     // sent, but the output's monitor could not check it
inline constexpr int NotHeard = 4;      // the output did not play it as sent, or failed while playing
inline constexpr int NoOutput = 5;      // no sound output or server to play on
inline constexpr int Busy = 6;          // another send is running (this user's window or command)
inline constexpr int NotWritten = 7;    // export: the file exists, or could not be written whole
inline constexpr int WindowEnded = 8;   // sent through the open window, which closed (or fell silent) before it ended
// Ended by SIGINT, SIGTERM or SIGHUP: 128 + the signal's number (130, 143,
// 129), as a shell reports a program the signal ended.
inline constexpr int SignalBase = 128;
} // namespace exit_status
