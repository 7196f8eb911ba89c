#include "player/pulse_connection.h"

#include "player/output_errors.h"

namespace {

// A server that takes this long to take a connection and a stream does not
// answer (stopped, stuck, or a socket nobody serves). A healthy server does
// both in a few milliseconds and one under load in a few hundred; the user
// who pressed "senden" is told within a couple of seconds.
constexpr pa_usec_t ConnectTimeoutUs = 2'000'000;

} // namespace

PulseConnection::PulseConnection(std::string output) : output_(std::move(output)) {}

PulseConnection::~PulseConnection()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_.get());
        context_.reset();
    }
    loop_.reset();
}

pa_threaded_mainloop* PulseConnection::MakeLoop()
{
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_)
        throw output_errors::Make(output_errors::CannotOpen, output_, "out of memory");
    return loop_.get();
}

bool PulseConnection::Start(const pa_proplist* props)
{
    context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_.get()), "Ondrix", props));
    if (!context_)
        throw output_errors::Make(output_errors::CannotOpen, output_, "out of memory");
    pa_context_set_state_callback(context_.get(), &PulseConnection::OnState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false; // no server address at all
    if (pa_threaded_mainloop_start(loop_.get()) < 0)
        throw output_errors::Make(output_errors::CannotOpen, output_, "cannot start a thread");
    return true;
}

LoopDeadline PulseConnection::ConnectDeadline() const
{
    return LoopDeadline(loop_.get(), context_.get(), ConnectTimeoutUs);
}

bool PulseConnection::AwaitReady(const LoopDeadline& deadline, const std::atomic<bool>& aborted)
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_.get());
        if (state == PA_CONTEXT_READY)
            return true;
        if (deadline.Passed())
            ThrowNotAnswering();
        if (!PA_CONTEXT_IS_GOOD(state)) {
            const int error = pa_context_errno(context_.get());
            if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER)
                return false;
            // A server is there: playing past it on ALSA's "default" would,
            // on a desktop, lead back into this same server through its
            // ALSA plugin.
            throw output_errors::Make(output_errors::Silent, output_, pa_strerror(error));
        }
        if (aborted)
            throw SoundOutputAborted();
        pa_threaded_mainloop_wait(loop_.get());
    }
}

void PulseConnection::ThrowNotAnswering() const
{
    throw output_errors::Make(output_errors::Silent, output_,
                              "no answer within " + std::to_string(ConnectTimeoutUs / 1000) + " ms");
}

void PulseConnection::OnState(pa_context* context, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection->lost_)
        connection->lost_();
    pa_threaded_mainloop_signal(connection->loop_.get(), 0);
}
