#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <optional>

// The waits on libpulse's main loops. A server that has stopped answering
// leaves every wait for its answer hanging, so each wait here ends at a
// deadline that its caller chooses and gives the reason for.

// A one-shot deadline on a threaded main loop: once `delay` has passed it
// counts as passed and wakes whoever waits on the loop. Made and dropped
// with the loop locked; it goes with its scope on every way out.
class LoopDeadline {
public:
    // On the context's monotonic clock; with no context, on the wall clock.
    LoopDeadline(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t delay);
    ~LoopDeadline();
    LoopDeadline(const LoopDeadline&) = delete;
    LoopDeadline& operator=(const LoopDeadline&) = delete;

    bool Passed() const { return passed_; }

private:
    static void OnPassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    pa_threaded_mainloop* loop_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
};

// Waits on the locked threaded loop until `done` holds (true) or `delay`
// has passed (false). Whatever `done` looks at must signal the loop when it
// changes.
template <class Done>
bool WaitLocked(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t delay, Done done)
{
    if (done())
        return true;
    LoopDeadline deadline(loop, context, delay);
    while (!done()) {
        if (deadline.Passed())
            return false;
        pa_threaded_mainloop_wait(loop);
    }
    return true;
}

// One round of a plain main loop: waits at most `timeoutUs` (-1: for as
// long as it takes) for something to happen, and handles it. False when
// the loop failed.
bool RunLoopOnce(pa_mainloop* loop, int timeoutUs);

// Runs a plain main loop until `done` holds (true). False once the context
// or the stream (when there is one) has failed, the loop fails, or the
// deadline (when there is one) has passed.
template <class Done>
bool RunLoopUntil(pa_mainloop* loop, pa_context* context, pa_stream* stream,
                  std::optional<std::chrono::steady_clock::time_point> deadline, Done done)
{
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
            (stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))))
            return false;
        int timeoutUs = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            timeoutUs = static_cast<int>(left.count());
        }
        if (!RunLoopOnce(loop, timeoutUs))
            return false;
    }
    return true;
}
