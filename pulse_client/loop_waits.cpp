/*
 * Ends waits on a threaded loop by a timer, and steps a plain loop once. The timer's callback runs
 * on the loop's thread and signals the waiter, which then checks Passed().
 */
#include "pulse_client/loop_waits.h"

LoopDeadline::LoopDeadline(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t delay) : loop_(loop)
{
    if (context) {
        event_ = pa_context_rttime_new(context, pa_rtclock_now() + delay, &LoopDeadline::OnPassed, this);
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, delay);
    event_ = api->time_new(api, &when, &LoopDeadline::OnPassed, this);
}

LoopDeadline::~LoopDeadline()
{
    // Freed here because the timer holds a pointer to this object.
    if (event_)
        pa_threaded_mainloop_get_api(loop_)->time_free(event_);
}

void LoopDeadline::OnPassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* deadline = static_cast<LoopDeadline*>(self);
    deadline->passed_ = true;
    pa_threaded_mainloop_signal(deadline->loop_, 0);
}

bool RunLoopOnce(pa_mainloop* loop, int timeoutUs)
{
    // Zero is success too: a round that times out with nothing to dispatch returns true.
    return pa_mainloop_prepare(loop, timeoutUs) >= 0 && pa_mainloop_poll(loop) >= 0 &&
           pa_mainloop_dispatch(loop) >= 0;
}
