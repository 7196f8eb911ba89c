#include "player/pulse_sound_output.h"

#include "player/output_errors.h"
#include "player/pcm_samples.h"
#include "player/pulse_monitor_recorder.h"
#include "player/wave_image.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

namespace {

// The server holds this much sound ahead of what is heard. A loaded machine
// must wake the writer and let it refill before this runs out: on two busy
// cores a wake-up took tens of milliseconds, and a 100 ms buffer once ran
// dry, so leave a wide margin. The price is that the status line leads the
// sound by about this much.
constexpr pa_usec_t TargetLatencyUs = 500'000;
// The server asks for more once this much has been played, so the writer
// wakes ten times a second.
constexpr pa_usec_t RefillUs = 100'000;
// A server that takes this long to take a connection and a stream does not
// answer (stopped, stuck, or a socket nobody serves). A healthy server does
// both in a few milliseconds and one under load in a few hundred; the user
// who pressed "senden" is told within a couple of seconds.
constexpr pa_usec_t ConnectTimeoutUs = 2'000'000;
// While a stream plays, the server asks for more at least every RefillUs.
// When it has asked for nothing this long, it has stopped answering.
constexpr pa_usec_t SilentServerUs = 3'000'000;
// Silence written after the last sound of a stream, to flush a resampler.
constexpr std::int32_t TailSilenceMs = 20;
// After a drain the last samples still pass the output's own buffer; this
// caps the wait for them should the server report a latency beyond reason.
constexpr pa_usec_t LongestTailUs = 3'000'000;
// A drain ends once the buffered sound has played; a server that has not
// answered a good while after that has stopped answering.
constexpr pa_usec_t DrainTimeoutUs = TargetLatencyUs + SilentServerUs;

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

struct ProplistFree {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

std::unique_ptr<pa_proplist, ProplistFree> ToolProperties()
{
    std::unique_ptr<pa_proplist, ProplistFree> props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Ondrix");
    // The mixer side finds the tool's own stream by this.
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_PROCESS_ID, std::to_string(getpid()).c_str());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "ondrix");
    // No media role: servers remember a stream's level by its role before
    // anything else (WirePlumber, PulseAudio's stream-restore), so a role
    // would make the level the guard holds on the tool's stream the one
    // every other program of that role starts at. Without one the key is
    // the tool's own application id.
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "org.ondrix.Ondrix");
    return props;
}

} // namespace

struct PulseSoundOutput::Shared {
    Shared(std::string sink, std::uint32_t level) : sink(std::move(sink)), level(level) {}

    const std::string sink;
    const std::uint32_t level;
    std::atomic<bool> aborted{false};

    // The main loop of the stream now open, for Abort to wake it.
    std::mutex mutex;
    pa_threaded_mainloop* current = nullptr;

    std::string OutputName() const { return sink.empty() ? "(Standard)" : sink; }
};

namespace {

using Shared = PulseSoundOutput::Shared;

class PulseStream final : public SoundStream {
public:
    explicit PulseStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~PulseStream() override;

    // False when no server answers; throws for everything else.
    bool Open(std::int32_t sampleRate, std::int32_t channels);

    void PlayImage(std::span<const std::uint8_t> image) override;
    void PlaySilence(std::int32_t milliseconds) override;
    void Finish() override;
    std::unique_ptr<MonitorRecorder> RecordMonitor() override
    {
        if (sinkName_.empty())
            return nullptr;
        return MakePulseMonitorRecorder(sinkName_);
    }

private:
    enum class Failure { None, NoServer, Missing, ServerGone, OutputGone, Suspended, Underrun, NotAnswering, Other };

    // Waits for the next event of the loop; throws on abort and on failure.
    void Wait();
    void ThrowIfFailed() const;
    void Fail(Failure failure, std::string reason);
    void Write(std::size_t frames, const WaveImageView* wave);
    // A one-shot timer of the loop: sets `fired` and wakes the waiter.
    struct TimerFlag {
        pa_threaded_mainloop* loop;
        bool fired = false;
    };
    pa_time_event* StartTimer(pa_usec_t delay, TimerFlag& flag);
    void StopTimer(pa_time_event*& timer);
    // Waits until the operation is done, at most `deadline` (then the
    // server counts as not answering); false when it could not start.
    bool Complete(pa_operation* operation, pa_usec_t deadline);
    // A connection that failed or did not come: false when nothing listens
    // at the server's address; throws when a server is there and failed or
    // did not answer in time.
    bool NoConnection(bool timedOut);

    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWake(pa_stream* stream, std::size_t, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnSuspended(pa_stream* stream, void* self);
    static void OnMoved(pa_stream* stream, void* self);
    static void OnOldOutput(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* flag);
    static void OnDone(pa_stream*, int success, void* self);
    static void OnServerEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    static void OnStreamLevel(pa_context*, const pa_sink_input_info* info, int eol, void* self);
    void CheckLevel();

    std::shared_ptr<Shared> shared_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::int32_t channels_ = 0;
    std::int32_t sampleRate_ = 0;
    std::string sinkName_;     // the output the stream plays on
    std::string movedTo_;      // where the server moved the stream, if it did
    bool oldOutputFound_ = false;
    std::int64_t written_ = 0; // bytes handed to the server
    bool draining_ = false;
    std::int64_t drainFrom_ = 0;
    bool succeeded_ = false; // of the last operation
    Failure failure_ = Failure::None;
    std::string reason_;
};

pa_time_event* PulseStream::StartTimer(pa_usec_t delay, TimerFlag& flag)
{
    flag.fired = false;
    return pa_context_rttime_new(context_, pa_rtclock_now() + delay, &PulseStream::OnTimer, &flag);
}

void PulseStream::StopTimer(pa_time_event*& timer)
{
    if (timer)
        pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    timer = nullptr;
}

void PulseStream::OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* flag)
{
    // The flag lives in the frame of the waiter, which frees the timer
    // before it returns.
    auto* timer = static_cast<TimerFlag*>(flag);
    timer->fired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}

void PulseStream::OnDone(pa_stream*, int success, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    s->succeeded_ = success != 0;
    pa_threaded_mainloop_signal(s->loop_, 0);
}

bool PulseStream::Complete(pa_operation* operation, pa_usec_t deadline)
{
    if (!operation)
        return false;
    TimerFlag passed{loop_};
    pa_time_event* timer = StartTimer(deadline, passed);
    try {
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            Wait();
            if (passed.fired) {
                Fail(Failure::NotAnswering, "no answer for " + std::to_string(deadline / 1000) + " ms");
                ThrowIfFailed();
            }
        }
    } catch (...) {
        StopTimer(timer);
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    StopTimer(timer);
    pa_operation_unref(operation);
    return true;
}

bool PulseStream::NoConnection(bool timedOut)
{
    const int error = pa_context_errno(context_);
    if (!timedOut && (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER))
        return false;
    // A server is there: playing past it on ALSA's "default" would, on a
    // desktop, lead back into this same server through its ALSA plugin.
    throw output_errors::Make(output_errors::Silent, shared_->OutputName(),
                              timedOut ? "no answer within " + std::to_string(ConnectTimeoutUs / 1000) + " ms"
                                       : pa_strerror(error));
}

bool PulseStream::Open(std::int32_t sampleRate, std::int32_t channels)
{
    if (sampleRate <= 0 || channels <= 0 || channels > static_cast<std::int32_t>(PA_CHANNELS_MAX))
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(),
                                  "unsupported format: " + std::to_string(sampleRate) + " Hz, " +
                                      std::to_string(channels) + " channel(s)");
    sampleRate_ = sampleRate;
    channels_ = channels;

    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(), "out of memory");
    {
        std::lock_guard guard(shared_->mutex);
        shared_->current = loop_;
    }
    auto props = ToolProperties();
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Ondrix", props.get());
    if (!context_)
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(), "out of memory");
    pa_context_set_state_callback(context_, &PulseStream::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false; // no server address at all
    if (pa_threaded_mainloop_start(loop_) < 0)
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(), "cannot start a thread");

    LoopLock lock(loop_);
    // One deadline for the connection and the stream: the user waits for
    // both before the first sound.
    struct Deadline {
        PulseStream& stream;
        TimerFlag passed;
        pa_time_event* timer = nullptr;
        ~Deadline() { stream.StopTimer(timer); }
    } deadline{*this, TimerFlag{loop_}};
    deadline.timer = StartTimer(ConnectTimeoutUs, deadline.passed);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || deadline.passed.fired)
            return NoConnection(deadline.passed.fired);
        if (shared_->aborted)
            throw SoundOutputAborted();
        pa_threaded_mainloop_wait(loop_);
    }

    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sampleRate), static_cast<std::uint8_t>(channels)};
    stream_ = pa_stream_new_with_proplist(context_, "Tonmuster", &sampleFormat, nullptr, props.get());
    if (!stream_)
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(),
                                  pa_strerror(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream_, &PulseStream::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseStream::OnWake, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::OnUnderflow, this);
    pa_stream_set_suspended_callback(stream_, &PulseStream::OnSuspended, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::OnMoved, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(TargetLatencyUs, &sampleFormat));
    attr.prebuf = static_cast<std::uint32_t>(-1); // start once the target is filled
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(RefillUs, &sampleFormat));
    attr.fragsize = static_cast<std::uint32_t>(-1);

    pa_cvolume volume;
    pa_cvolume_set(&volume, sampleFormat.channels, shared_->level);

    // An explicit level and "unmuted" at connect: a level the server
    // remembers for the application is then not applied. The stream stays
    // on the output it starts on: a pattern split between two outputs sets
    // nothing, and the next stream follows a new default.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_UNMUTED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream_, shared_->sink.empty() ? nullptr : shared_->sink.c_str(), &attr, flags,
                                   &volume, nullptr) < 0)
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(),
                                  pa_strerror(pa_context_errno(context_)));
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        Wait();
        if (deadline.passed.fired)
            NoConnection(true);
    }
    if (const char* name = pa_stream_get_device_name(stream_))
        sinkName_ = name;

    // A server may still apply a level it remembers for the application
    // once the stream is there (WirePlumber does); while the stream plays,
    // every change of its level is put back.
    pa_context_set_subscribe_callback(context_, &PulseStream::OnServerEvent, this);
    if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pa_operation_unref(op);
    CheckLevel();
    return true;
}

void PulseStream::OnServerEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_REMOVE && s->stream_ &&
        index == pa_stream_get_index(s->stream_))
        s->CheckLevel();
}

void PulseStream::CheckLevel()
{
    if (pa_operation* op = pa_context_get_sink_input_info(context_, pa_stream_get_index(stream_),
                                                          &PulseStream::OnStreamLevel, this))
        pa_operation_unref(op);
}

void PulseStream::OnStreamLevel(pa_context* context, const pa_sink_input_info* info, int eol, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    if (eol || !info)
        return;
    const std::uint32_t level = s->shared_->level;
    bool held = info->volume.channels > 0;
    for (std::uint8_t c = 0; c < info->volume.channels; ++c)
        held = held && info->volume.values[c] == level;
    if (!held) {
        pa_cvolume volume;
        pa_cvolume_set(&volume, info->volume.channels ? info->volume.channels : 1, level);
        if (pa_operation* op = pa_context_set_sink_input_volume(context, info->index, &volume, nullptr, nullptr))
            pa_operation_unref(op);
    }
    if (info->mute)
        if (pa_operation* op = pa_context_set_sink_input_mute(context, info->index, 0, nullptr, nullptr))
            pa_operation_unref(op);
}

PulseStream::~PulseStream()
{
    {
        std::lock_guard guard(shared_->mutex);
        if (shared_->current == loop_)
            shared_->current = nullptr;
    }
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        if (stream_) {
            // Stops at once whatever has not been heard yet.
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseStream::OnContextState(pa_context* context, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) && s->stream_)
        s->Fail(Failure::ServerGone, pa_strerror(pa_context_errno(context)));
    pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::OnStreamState(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) {
        const int err = pa_context_errno(s->context_);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(s->context_)))
            s->Fail(Failure::ServerGone, pa_strerror(err));
        else if (err == PA_ERR_NOENTITY && !s->draining_ && s->written_ == 0 && s->sinkName_.empty())
            s->Fail(Failure::Missing, pa_strerror(err));
        else if (err == PA_ERR_KILLED || err == PA_ERR_NOENTITY)
            s->Fail(Failure::OutputGone, pa_strerror(err));
        else
            s->Fail(Failure::Other, pa_strerror(err));
    }
    pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::OnWake(pa_stream*, std::size_t, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
}

void PulseStream::OnUnderflow(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    // Once draining, everything has been written, and the output running
    // dry at the end is how a drain ends. An underflow before that point
    // is a hole in what was heard.
    const std::int64_t at = pa_stream_get_underflow_index(stream);
    if (!s->draining_ || (at >= 0 && at < s->drainFrom_))
        s->Fail(Failure::Underrun, "underrun at byte " + std::to_string(at) + " of " + std::to_string(s->written_));
    pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::OnSuspended(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    if (pa_stream_is_suspended(stream) > 0)
        s->Fail(Failure::Suspended, "output suspended");
    pa_threaded_mainloop_signal(s->loop_, 0);
}

// When the output a stream plays on goes away, a server may move the stream
// to another output rather than end it (PipeWire to its dummy output, a
// desktop PulseAudio to the next card), and the stream then plays on to an
// output the device does not hear. Whether the old output is gone is asked
// of the server; a move while it is still there (the user's choice) is not a
// loss.
void PulseStream::OnMoved(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const char* name = pa_stream_get_device_name(stream);
    s->movedTo_ = name ? name : "";
    if (s->sinkName_.empty() || s->movedTo_ == s->sinkName_)
        return;
    s->oldOutputFound_ = false;
    if (pa_operation* op =
            pa_context_get_sink_info_by_name(s->context_, s->sinkName_.c_str(), &PulseStream::OnOldOutput, self))
        pa_operation_unref(op);
    else
        s->Fail(Failure::OutputGone, "moved to \"" + s->movedTo_ + "\"");
}

void PulseStream::OnOldOutput(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    if (!eol && info) {
        s->oldOutputFound_ = true;
        return;
    }
    if (s->oldOutputFound_)
        s->sinkName_ = s->movedTo_; // moved by choice: the stream plays there now
    else
        s->Fail(Failure::OutputGone, "output removed; the server moved the stream to \"" + s->movedTo_ + "\"");
    pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::Fail(Failure failure, std::string reason)
{
    if (failure_ != Failure::None)
        return; // the first cause is the real one
    failure_ = failure;
    reason_ = std::move(reason);
}

void PulseStream::ThrowIfFailed() const
{
    if (shared_->aborted)
        throw SoundOutputAborted();
    const char* cause = nullptr;
    switch (failure_) {
    case Failure::None:
        return;
    case Failure::NoServer:
        cause = output_errors::NoServer;
        break;
    case Failure::Missing:
        cause = output_errors::Missing;
        break;
    case Failure::ServerGone:
        cause = output_errors::ServerGone;
        break;
    case Failure::OutputGone:
        cause = output_errors::OutputGone;
        break;
    case Failure::Suspended:
        cause = output_errors::Suspended;
        break;
    case Failure::Underrun:
        cause = output_errors::TooBusy;
        break;
    case Failure::NotAnswering:
        cause = output_errors::NotAnswering;
        break;
    case Failure::Other:
        cause = output_errors::Failed;
        break;
    }
    throw output_errors::Make(cause, sinkName_.empty() ? shared_->OutputName() : sinkName_, reason_);
}

void PulseStream::Wait()
{
    ThrowIfFailed();
    pa_threaded_mainloop_wait(loop_);
    ThrowIfFailed();
}

// Writes `frames` frames: the image's samples from its start, or silence
// when `wave` is null. Returns once all of them are with the server.
void PulseStream::Write(std::size_t frames, const WaveImageView* wave)
{
    LoopLock lock(loop_);
    ThrowIfFailed();
    const std::size_t frameBytes = 2u * static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    TimerFlag silent{loop_};
    pa_time_event* watchdog = nullptr;
    while (done < frames) {
        std::size_t room = pa_stream_writable_size(stream_);
        if (room == static_cast<std::size_t>(-1))
            Fail(Failure::Other, pa_strerror(pa_context_errno(context_)));
        if (room == 0 || room == static_cast<std::size_t>(-1)) {
            if (!watchdog)
                watchdog = StartTimer(SilentServerUs, silent);
            try {
                Wait();
            } catch (...) {
                StopTimer(watchdog);
                throw;
            }
            if (silent.fired) {
                StopTimer(watchdog);
                Fail(Failure::NotAnswering, "no request for " + std::to_string(SilentServerUs / 1000) + " ms");
                ThrowIfFailed();
            }
            continue;
        }
        StopTimer(watchdog);
        const std::size_t count = std::min(frames - done, room / frameBytes);
        if (count == 0) {
            Wait();
            continue;
        }
        void* buffer = nullptr;
        std::size_t bytes = count * frameBytes;
        if (pa_stream_begin_write(stream_, &buffer, &bytes) < 0 || bytes < frameBytes) {
            Fail(Failure::Other, pa_strerror(pa_context_errno(context_)));
            ThrowIfFailed();
        }
        const std::size_t n = std::min(count, bytes / frameBytes);
        if (wave)
            ConvertToS16(*wave, done * static_cast<std::size_t>(channels_), n * static_cast<std::size_t>(channels_),
                         static_cast<std::int16_t*>(buffer));
        else
            std::fill_n(static_cast<std::uint8_t*>(buffer), n * frameBytes, std::uint8_t{0});
        if (pa_stream_write(stream_, buffer, n * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            Fail(Failure::Other, pa_strerror(pa_context_errno(context_)));
            ThrowIfFailed();
        }
        written_ += static_cast<std::int64_t>(n * frameBytes);
        done += n;
    }
    StopTimer(watchdog);
}

void PulseStream::PlayImage(std::span<const std::uint8_t> image)
{
    if (shared_->aborted)
        throw SoundOutputAborted();
    const WaveImageView wave = ParseWaveImage(image);
    if (!IsPlayablePcm(wave))
        throw SoundOutputError("sound image is not 8- or 16-bit PCM");
    if (wave.sampleRate != static_cast<std::uint32_t>(sampleRate_) || wave.channels != channels_)
        throw SoundOutputError("sound image does not match its stream's format");
    Write(SampleCount(wave) / wave.channels, &wave);
}

void PulseStream::PlaySilence(std::int32_t milliseconds)
{
    if (milliseconds <= 0) {
        if (shared_->aborted)
            throw SoundOutputAborted();
        return;
    }
    Write(static_cast<std::size_t>(static_cast<std::int64_t>(milliseconds) * sampleRate_ / 1000), nullptr);
}

void PulseStream::Finish()
{
    // A sink that resamples holds the last millisecond or so of what it was
    // given until more follows; without this tail of silence the last tone
    // would end short by that much.
    Write(static_cast<std::size_t>(static_cast<std::int64_t>(TailSilenceMs) * sampleRate_ / 1000), nullptr);
    LoopLock lock(loop_);
    ThrowIfFailed();
    draining_ = true;
    drainFrom_ = written_;
    succeeded_ = false;
    if (!Complete(pa_stream_drain(stream_, &PulseStream::OnDone, this), DrainTimeoutUs) || !succeeded_)
        Fail(Failure::Other, "drain failed: " + std::string(pa_strerror(pa_context_errno(context_))));
    ThrowIfFailed();

    // The server has handed the last sample on; it is heard once it has
    // passed the output's own buffer. Closing the stream before that could
    // cut the end of the last tone.
    pa_usec_t tail = 0;
    int negative = 0;
    succeeded_ = false;
    if (!Complete(pa_stream_update_timing_info(stream_, &PulseStream::OnDone, this), SilentServerUs) ||
        !succeeded_ ||
        pa_stream_get_latency(stream_, &tail, &negative) < 0 || negative)
        tail = 0;
    tail = std::min(tail, LongestTailUs);
    if (tail > 0) {
        TimerFlag elapsed{loop_};
        pa_time_event* timer = StartTimer(tail, elapsed);
        try {
            while (!elapsed.fired)
                Wait();
        } catch (...) {
            StopTimer(timer);
            throw;
        }
        StopTimer(timer);
    }
}

} // namespace

PulseSoundOutput::PulseSoundOutput(std::string sink, std::uint32_t streamLevel)
    : shared_(std::make_shared<Shared>(std::move(sink), streamLevel))
{
}

PulseSoundOutput::~PulseSoundOutput() = default;

std::unique_ptr<SoundStream> PulseSoundOutput::TryOpenStream(std::int32_t sampleRate, std::int32_t channels)
{
    if (shared_->aborted)
        throw SoundOutputAborted();
    auto stream = std::make_unique<PulseStream>(shared_);
    if (!stream->Open(sampleRate, channels))
        return nullptr;
    return stream;
}

std::unique_ptr<SoundStream> PulseSoundOutput::OpenStream(std::int32_t sampleRate, std::int32_t channels)
{
    auto stream = TryOpenStream(sampleRate, channels);
    if (!stream)
        throw output_errors::Make(output_errors::NoServer, shared_->OutputName(), "no sound server answers");
    return stream;
}

void PulseSoundOutput::Abort()
{
    std::lock_guard guard(shared_->mutex);
    shared_->aborted = true;
    if (shared_->current) {
        pa_threaded_mainloop_lock(shared_->current);
        pa_threaded_mainloop_signal(shared_->current, 0);
        pa_threaded_mainloop_unlock(shared_->current);
    }
}
