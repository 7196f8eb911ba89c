#include "player/pulse_sound_output.h"

#include "player/output_errors.h"
#include "player/pcm_samples.h"
#include "player/pulse_connection.h"
#include "player/pulse_monitor_recorder.h"
#include "player/wave_image.h"
#include "pulse_client/loop_waits.h"
#include "pulse_client/pulse_handles.h"
#include "pulse_client/tool_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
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

// No media role: servers remember a stream's level by its role before
// anything else (WirePlumber, PulseAudio's stream-restore), so a role would
// make the level the guard holds on the tool's stream the one every other
// program of that role starts at. Without one the key is the tool's own
// application id.
ProplistHandle ToolProperties()
{
    ProplistHandle props = ToolClientProperties();
    MarkAsToolStream(props.get());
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

// One playback stream on a connection of its own: writes the sequence's
// sound as the server asks for it, and drains it at the end. What goes
// wrong on the way (the server or the output lost, an underrun, a suspend)
// is noted as it is reported and raised at the next call.
class PulseStream final : public SoundStream {
public:
    explicit PulseStream(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)), connection_(shared_->OutputName())
    {
    }
    ~PulseStream() override;

    // False when no server answers; throws for everything else.
    bool Open(std::int32_t sampleRate, std::int32_t channels);

    void PlayImage(std::span<const std::uint8_t> image) override;
    void PlaySilence(std::int32_t milliseconds) override;
    void Finish() override;
    std::unique_ptr<MonitorRecorder> RecordMonitor() override
    {
        std::string sink;
        {
            // The loop's thread writes it when the server moves the stream.
            LoopLock lock(Loop());
            sink = sinkName_;
        }
        if (sink.empty())
            return nullptr;
        return MakePulseMonitorRecorder(sink);
    }

private:
    // With the loop locked, within the connection's deadline: the stream,
    // at the tool's level and unmuted, on the output it stays on.
    void ConnectPlayback(pa_proplist* props, const LoopDeadline& deadline);
    // Waits for the next event of the loop; throws on abort and on failure.
    void Wait();
    void ThrowIfFailed() const;
    // Notes the first thing that went wrong: `cause` is its text for the
    // user (output_errors.h), `reason` the server's own.
    void Fail(const char* cause, std::string reason);
    void Write(std::size_t frames, const WaveImageView* wave);
    void Drain();
    // Until what was drained has passed the output's own buffer.
    void WaitForTail();
    // Waits until the operation is done, at most `deadline` (then the
    // server counts as not answering); false when it could not start.
    bool Complete(pa_operation* operation, pa_usec_t deadline);

    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWake(pa_stream* stream, std::size_t, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnSuspended(pa_stream* stream, void* self);
    static void OnMoved(pa_stream* stream, void* self);
    static void OnOldOutput(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void OnDone(pa_stream*, int success, void* self);

    pa_threaded_mainloop* Loop() const { return connection_.Loop(); }
    pa_context* Context() const { return connection_.Context(); }

    std::shared_ptr<Shared> shared_;
    PulseConnection connection_;
    StreamHandle stream_; // freed with the loop locked, before the connection
    // The question OnMoved asked about the old output: its answer comes to
    // this object, so it is called off when the stream goes.
    OperationHandle oldOutputQuery_;
    std::int32_t channels_ = 0;
    std::int32_t sampleRate_ = 0;
    std::string sinkName_;     // the output the stream plays on
    std::string movedTo_;      // where the server moved the stream, if it did
    bool oldOutputFound_ = false;
    std::int64_t written_ = 0; // bytes handed to the server
    bool draining_ = false;
    std::int64_t drainFrom_ = 0;
    bool succeeded_ = false; // of the last operation
    const char* failure_ = nullptr; // the cause of the first failure, if any
    std::string reason_;
};

void PulseStream::OnDone(pa_stream*, int success, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    s->succeeded_ = success != 0;
    pa_threaded_mainloop_signal(s->Loop(), 0);
}

bool PulseStream::Complete(pa_operation* started, pa_usec_t deadline)
{
    if (!started)
        return false;
    const OperationHandle operation(started);
    const LoopDeadline passed(Loop(), Context(), deadline);
    try {
        while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
            Wait();
            if (passed.Passed()) {
                Fail(output_errors::NotAnswering, "no answer for " + std::to_string(deadline / 1000) + " ms");
                ThrowIfFailed();
            }
        }
    } catch (...) {
        pa_operation_cancel(operation.get());
        throw;
    }
    return true;
}

bool PulseStream::Open(std::int32_t sampleRate, std::int32_t channels)
{
    if (sampleRate <= 0 || channels <= 0 || channels > static_cast<std::int32_t>(PA_CHANNELS_MAX))
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(),
                                  "unsupported format: " + std::to_string(sampleRate) + " Hz, " +
                                      std::to_string(channels) + " channel(s)");
    sampleRate_ = sampleRate;
    channels_ = channels;

    pa_threaded_mainloop* loop = connection_.MakeLoop();
    {
        std::lock_guard guard(shared_->mutex);
        shared_->current = loop;
    }
    connection_.OnLost([this] {
        if (stream_)
            Fail(output_errors::ServerGone, pa_strerror(pa_context_errno(Context())));
    });
    const auto props = ToolProperties();
    if (!connection_.Start(props.get()))
        return false;

    LoopLock lock(loop);
    const LoopDeadline deadline = connection_.ConnectDeadline();
    if (!connection_.AwaitReady(deadline, shared_->aborted))
        return false;
    ConnectPlayback(props.get(), deadline);
    return true;
}

void PulseStream::ConnectPlayback(pa_proplist* props, const LoopDeadline& deadline)
{
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sampleRate_),
                                      static_cast<std::uint8_t>(channels_)};
    stream_.reset(pa_stream_new_with_proplist(Context(), "Tonmuster", &sampleFormat, nullptr, props));
    if (!stream_)
        throw output_errors::Make(output_errors::CannotOpen, shared_->OutputName(),
                                  pa_strerror(pa_context_errno(Context())));
    pa_stream_set_state_callback(stream_.get(), &PulseStream::OnStreamState, this);
    pa_stream_set_write_callback(stream_.get(), &PulseStream::OnWake, this);
    pa_stream_set_underflow_callback(stream_.get(), &PulseStream::OnUnderflow, this);
    pa_stream_set_suspended_callback(stream_.get(), &PulseStream::OnSuspended, this);
    pa_stream_set_moved_callback(stream_.get(), &PulseStream::OnMoved, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(TargetLatencyUs, &sampleFormat));
    attr.prebuf = static_cast<std::uint32_t>(-1); // start once the target is filled
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(RefillUs, &sampleFormat));
    attr.fragsize = static_cast<std::uint32_t>(-1);

    // The stream's first level: the tool's level, unmuted, given at connect,
    // so a level the server remembers for the application is not applied
    // then. Holding it afterwards (WirePlumber may still apply a remembered
    // level once the stream is there) is the guard's job, through the
    // server's mixer, as for the output's level.
    pa_cvolume volume;
    pa_cvolume_set(&volume, sampleFormat.channels, shared_->level);

    // The stream stays on the output it starts on: a pattern split between
    // two outputs sets nothing, and the next stream follows a new default.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_UNMUTED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream_.get(), shared_->sink.empty() ? nullptr : shared_->sink.c_str(), &attr,
                                   flags, &volume, nullptr) < 0) {
        const int err = pa_context_errno(Context());
        throw output_errors::Make(err == PA_ERR_INVALID && !shared_->sink.empty() ? output_errors::Missing
                                                                                  : output_errors::CannotOpen,
                                  shared_->OutputName(), pa_strerror(err));
    }
    while (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
        Wait();
        if (deadline.Passed())
            connection_.ThrowNotAnswering();
    }
    if (const char* name = pa_stream_get_device_name(stream_.get()))
        sinkName_ = name;
}

PulseStream::~PulseStream()
{
    {
        std::lock_guard guard(shared_->mutex);
        if (shared_->current == Loop())
            shared_->current = nullptr;
    }
    if (stream_) {
        LoopLock lock(Loop());
        if (oldOutputQuery_)
            pa_operation_cancel(oldOutputQuery_.get());
        stream_.reset();
    }
}

void PulseStream::OnStreamState(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) {
        const int err = pa_context_errno(s->Context());
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(s->Context())))
            s->Fail(output_errors::ServerGone, pa_strerror(err));
        // An output the server does not know, or a name it refuses as no
        // output's at all (a space, "hw:0", far too long): not there.
        else if ((err == PA_ERR_NOENTITY || err == PA_ERR_INVALID) && !s->draining_ && s->written_ == 0 &&
                 s->sinkName_.empty())
            s->Fail(output_errors::Missing, pa_strerror(err));
        else if (err == PA_ERR_KILLED || err == PA_ERR_NOENTITY)
            s->Fail(output_errors::OutputGone, pa_strerror(err));
        else
            s->Fail(output_errors::Failed, pa_strerror(err));
    }
    pa_threaded_mainloop_signal(s->Loop(), 0);
}

void PulseStream::OnWake(pa_stream*, std::size_t, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->Loop(), 0);
}

void PulseStream::OnUnderflow(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    // Once draining, everything has been written, and the output running
    // dry at the end is how a drain ends. An underflow before that point
    // is a hole in what was heard.
    const std::int64_t at = pa_stream_get_underflow_index(stream);
    if (!s->draining_ || (at >= 0 && at < s->drainFrom_))
        s->Fail(output_errors::TooBusy, "underrun at byte " + std::to_string(at) + " of " + std::to_string(s->written_));
    pa_threaded_mainloop_signal(s->Loop(), 0);
}

void PulseStream::OnSuspended(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    if (pa_stream_is_suspended(stream) > 0)
        s->Fail(output_errors::Suspended, "output suspended");
    pa_threaded_mainloop_signal(s->Loop(), 0);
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
    if (s->oldOutputQuery_)
        pa_operation_cancel(s->oldOutputQuery_.get()); // the question is asked afresh
    s->oldOutputQuery_.reset(
        pa_context_get_sink_info_by_name(s->Context(), s->sinkName_.c_str(), &PulseStream::OnOldOutput, self));
    if (!s->oldOutputQuery_)
        s->Fail(output_errors::OutputGone, "moved to \"" + s->movedTo_ + "\"");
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
        s->Fail(output_errors::OutputGone, "output removed; the server moved the stream to \"" + s->movedTo_ + "\"");
    pa_threaded_mainloop_signal(s->Loop(), 0);
}

void PulseStream::Fail(const char* cause, std::string reason)
{
    if (failure_)
        return; // the first cause is the real one
    failure_ = cause;
    reason_ = std::move(reason);
}

void PulseStream::ThrowIfFailed() const
{
    if (shared_->aborted)
        throw SoundOutputAborted();
    if (failure_)
        throw output_errors::Make(failure_, sinkName_.empty() ? shared_->OutputName() : sinkName_, reason_);
}

void PulseStream::Wait()
{
    ThrowIfFailed();
    pa_threaded_mainloop_wait(Loop());
    ThrowIfFailed();
}

// Writes `frames` frames: the image's samples from its start, or silence
// when `wave` is null. Returns once all of them are with the server.
void PulseStream::Write(std::size_t frames, const WaveImageView* wave)
{
    LoopLock lock(Loop());
    ThrowIfFailed();
    const std::size_t frameBytes = 2u * static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    // Runs while the server asks for nothing.
    std::optional<LoopDeadline> silent;
    while (done < frames) {
        std::size_t room = pa_stream_writable_size(stream_.get());
        if (room == static_cast<std::size_t>(-1))
            Fail(output_errors::Failed, pa_strerror(pa_context_errno(Context())));
        if (room == 0 || room == static_cast<std::size_t>(-1)) {
            if (!silent)
                silent.emplace(Loop(), Context(), SilentServerUs);
            Wait();
            if (silent->Passed()) {
                Fail(output_errors::NotAnswering, "no request for " + std::to_string(SilentServerUs / 1000) + " ms");
                ThrowIfFailed();
            }
            continue;
        }
        silent.reset();
        const std::size_t count = std::min(frames - done, room / frameBytes);
        if (count == 0) {
            Wait();
            continue;
        }
        void* buffer = nullptr;
        std::size_t bytes = count * frameBytes;
        if (pa_stream_begin_write(stream_.get(), &buffer, &bytes) < 0 || bytes < frameBytes) {
            Fail(output_errors::Failed, pa_strerror(pa_context_errno(Context())));
            ThrowIfFailed();
        }
        const std::size_t n = std::min(count, bytes / frameBytes);
        if (wave)
            ConvertToS16(*wave, done * static_cast<std::size_t>(channels_), n * static_cast<std::size_t>(channels_),
                         static_cast<std::int16_t*>(buffer));
        else
            std::fill_n(static_cast<std::uint8_t*>(buffer), n * frameBytes, std::uint8_t{0});
        if (pa_stream_write(stream_.get(), buffer, n * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            Fail(output_errors::Failed, pa_strerror(pa_context_errno(Context())));
            ThrowIfFailed();
        }
        written_ += static_cast<std::int64_t>(n * frameBytes);
        done += n;
    }
}

void PulseStream::PlayImage(std::span<const std::uint8_t> image)
{
    if (shared_->aborted)
        throw SoundOutputAborted();
    const WaveImageView wave = StreamImage(image, sampleRate_, channels_);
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
    LoopLock lock(Loop());
    ThrowIfFailed();
    Drain();
    WaitForTail();
}

void PulseStream::Drain()
{
    draining_ = true;
    drainFrom_ = written_;
    succeeded_ = false;
    if (!Complete(pa_stream_drain(stream_.get(), &PulseStream::OnDone, this), DrainTimeoutUs) || !succeeded_)
        Fail(output_errors::Failed, "drain failed: " + std::string(pa_strerror(pa_context_errno(Context()))));
    ThrowIfFailed();
}

// The server has handed the last sample on; it is heard once it has passed
// the output's own buffer. Closing the stream before that could cut the end
// of the last tone.
void PulseStream::WaitForTail()
{
    pa_usec_t tail = 0;
    int negative = 0;
    succeeded_ = false;
    if (!Complete(pa_stream_update_timing_info(stream_.get(), &PulseStream::OnDone, this), SilentServerUs) ||
        !succeeded_ || pa_stream_get_latency(stream_.get(), &tail, &negative) < 0 || negative)
        tail = 0;
    tail = std::min(tail, LongestTailUs);
    if (tail == 0)
        return;
    const LoopDeadline elapsed(Loop(), Context(), tail);
    while (!elapsed.Passed())
        Wait();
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
