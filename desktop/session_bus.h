#pragma once

#include <chrono>
#include <string>

// The desktop's session bus, asked before the window toolkit starts: Qt's
// accessibility bridge (and an input method, a platform theme) call it
// without a deadline while the window is built, so a bus that is there but
// does not answer would hold the window and every signal with it.
enum class SessionBus {
    Answers,  // it greeted within the deadline
    Silent,   // it took the connection but did not answer in time
    Unknown,  // nothing this check can reach (no address, none that it speaks)
};

// Connects to the first local address in `address` (DBUS_SESSION_BUS_ADDRESS)
// and starts the bus's handshake; a bus that answers the first line of it
// is running its loop.
SessionBus AskSessionBus(const std::string& address, std::chrono::milliseconds deadline);

// For this run: a session bus that does not answer within a short deadline
// is not used, and stderr says so. Call before anything of Qt's starts.
void AvoidSilentSessionBus();
