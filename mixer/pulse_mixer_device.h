#pragma once

#include "mixer/mixer_device.h"

#include <memory>
#include <string>

// The mixer of a sound server that speaks the PulseAudio protocol
// (PulseAudio itself, or PipeWire through pipewire-pulse).
//
// Destination 0 is the output the tool plays on: the sink named `output`, or
// the server's default sink when `output` is empty, followed when the
// default changes. Its one source line is the tool's own playback stream
// while one plays there (marked as the tool's, pulse_client/tool_stream.h),
// so that the guard holds the level that reaches the output, whatever the
// server remembers for the tool. Where that output passes its sound on (a
// filter, a combined output), destinations 1 and on are the outputs on the
// path to the device outputs (PathOutputNames), each with its volume and
// mute and no source line. A line's volume is its per-channel volume
// in the server's own units (65536 is 100 %, above it is amplification), its
// mute the server's mute.
//
// Values are read from a copy that the server's change events keep up to
// date, so a read costs no round trip. A write is sent and not waited for,
// so a server that has stopped answering (stopped, stuck, swamped) never
// holds up the caller; ConfirmWrites waits for the server's answers with a
// deadline, for levels that must be set before the tool ends.
class PulseMixerDevice : public MixerDevice {
public:
    // The server's change events reach the change handler, and so does its
    // going away and coming back; a reconnect lists everything afresh.
    bool ReportsChanges() const override { return true; }

    // Whether a server answered at the last Refresh.
    virtual bool Connected() const = 0;
    // Whether no server is there at all at the last Refresh: nothing listens
    // at its address. A server that is there but does not answer (yet) is
    // not absent.
    virtual bool Absent() const = 0;
};

// Connects to the server named by the environment (PULSE_SERVER, or the
// session's own), waiting briefly for it at start. Never null: while no
// server answers the device shows no lines, and it keeps trying to connect
// in the background, so a server that comes up late, comes back after a
// restart or answers again after a stall is used again.
std::unique_ptr<PulseMixerDevice> OpenPulseMixerDevice(const std::string& output);
