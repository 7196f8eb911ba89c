#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

// Owners of libpulse's objects: each is given back to the library when its
// owner goes, on every way out of a scope.

struct MainLoopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
using MainLoopHandle = std::unique_ptr<pa_mainloop, MainLoopFree>;

// Stops the loop's thread, then frees it. Call with the loop unlocked, after
// everything that lives on the loop has gone.
struct ThreadedLoopFree {
    void operator()(pa_threaded_mainloop* loop) const
    {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
using ThreadedLoopHandle = std::unique_ptr<pa_threaded_mainloop, ThreadedLoopFree>;

// A threaded loop's context and streams go with the loop locked. The
// disconnect reports the context's end at once, to an owner that is going:
// its callbacks are cleared first.
struct ContextFree {
    void operator()(pa_context* context) const
    {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
using ContextHandle = std::unique_ptr<pa_context, ContextFree>;

// Disconnecting stops at once whatever the server has not played yet. The
// library may keep the stream a while longer (and end it once more when its
// context goes), so its callbacks, which point at an owner that is going,
// are cleared first.
struct StreamFree {
    void operator()(pa_stream* stream) const
    {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
using StreamHandle = std::unique_ptr<pa_stream, StreamFree>;

// A timer of a main loop, given back through the loop's interface; it may
// go inside its own callback.
struct TimeEventFree {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* event) const { api->time_free(event); }
};
using TimeEventHandle = std::unique_ptr<pa_time_event, TimeEventFree>;

struct ProplistFree {
    void operator()(pa_proplist* props) const { pa_proplist_free(props); }
};
using ProplistHandle = std::unique_ptr<pa_proplist, ProplistFree>;

// An operation whose answer is awaited (or not) through its callback.
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using OperationHandle = std::unique_ptr<pa_operation, OperationUnref>;

// Holds a threaded main loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};
