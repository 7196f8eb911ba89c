#pragma once

#include "pulse_client/loop_waits.h"
#include "pulse_client/pulse_handles.h"

#include <atomic>
#include <functional>
#include <string>

// The sound-server connection of one playback stream: a main loop thread
// and a context of its own, so that a server that starts or comes back
// later is found by the next stream. Every wait for the server has a
// deadline; a server that is there and does not answer is an error, never
// a reason to play elsewhere.
class PulseConnection {
public:
    // `output` names the output in the errors it raises.
    explicit PulseConnection(std::string output);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Makes the loop, for Abort to wake before the connection is there.
    pa_threaded_mainloop* MakeLoop();
    // Starts connecting as a client with `props`. False when the server has
    // no address at all.
    bool Start(const pa_proplist* props);
    // With the loop locked: the one deadline for the connection and its
    // stream, since the user waits for both before the first sound.
    LoopDeadline ConnectDeadline() const;
    // With the loop locked: waits until the connection is ready. False when
    // nothing listens at the server's address; throws when a server is there
    // and failed, or did not answer before `deadline`, and
    // SoundOutputAborted once `aborted` is set.
    bool AwaitReady(const LoopDeadline& deadline, const std::atomic<bool>& aborted);
    // A server that is there did not answer in time.
    [[noreturn]] void ThrowNotAnswering() const;

    // Called on the loop's thread, with the loop locked, when a connection
    // that was ready fails.
    void OnLost(std::function<void()> lost) { lost_ = std::move(lost); }

    pa_threaded_mainloop* Loop() const { return loop_.get(); }
    pa_context* Context() const { return context_.get(); }

private:
    static void OnState(pa_context* context, void* self);

    const std::string output_;
    ThreadedLoopHandle loop_;
    ContextHandle context_; // freed with the loop locked, before the loop
    std::function<void()> lost_;
};
