#pragma once

#include <chrono>

// Any close ends the tool within CloseBudget, whatever the sound server does
// (a server that froze answers nothing). The parts of a close that wait on
// something outside the GUI thread share it:
inline constexpr std::chrono::milliseconds CloseBudget{1500};

// Stopping a sequence that plays: its output is aborted, every wait of the
// outputs wakes on the abort, and the thread ends within milliseconds; one
// that does not is left behind after this.
inline constexpr std::chrono::milliseconds SequenceStopWait = CloseBudget / 3;

// What is left for the process to end once the levels are back (the event
// loop's end, the exit).
inline constexpr std::chrono::milliseconds CloseEndMargin{200};

// The restore waits the rest for the server to confirm the levels it put
// back. A healthy server answers in well under 10 ms and a desktop server
// under load in a few hundred; levels not confirmed by then are handed on.
inline constexpr std::chrono::milliseconds RestoreAnswerWait = CloseBudget - SequenceStopWait - CloseEndMargin;

// A signal's end when the GUI thread is held by something that does not
// answer (a display, a bus, a box): the process is ended this long after the
// signal, within the margin, and the keeper puts back what is still out.
inline constexpr std::chrono::milliseconds SignalEndWait = CloseBudget - CloseEndMargin / 2;
