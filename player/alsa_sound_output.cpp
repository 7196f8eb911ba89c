/*
 * Plays 8- or 16-bit sound on an ALSA device opened non-blocking, so that every wait happens in
 * poll, where an abort can end it. AlsaSoundOutput owns an event descriptor and lends it to the
 * streams it opens. In a stream, images and silence go through one write loop, which sleeps while
 * the device buffer is full, and Finish then waits until the buffer has played out. An underrun, a
 * suspend or a lost device ends the stream with an exception instead of being recovered.
 */
#include "player/alsa_sound_output.h"

#include "player/output_errors.h"
#include "player/pcm_samples.h"
#include "player/wave_image.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

// As on a sound server: a wide margin against a writer that a busy machine
// wakes late, refilled ten times a second.
constexpr unsigned BufferMicroseconds = 500'000;
constexpr unsigned PeriodMicroseconds = 100'000;
// A device that has taken nothing for this long has stopped.
constexpr int StalledMs = 3000;

// Closes the handle also when the AlsaStream constructor throws after the open, since members
// already built are destroyed then.
struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Polls with no wait and never reads the descriptor, so asking does not use up the abort. A
// failing poll returns -1 and counts as not aborted.
bool Aborted(int abortFd)
{
    pollfd fd{abortFd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

// One open PCM with a fixed rate, channel count and sample format. Call Finish after the last
// sound: the Play methods return once the data is in the device buffer, not once it has been
// heard.
class AlsaStream final : public SoundStream {
public:
    AlsaStream(std::string device, int abortFd, std::int32_t sampleRate, std::int32_t channels);

    void PlayImage(std::span<const std::uint8_t> image) override;
    void PlaySilence(std::int32_t milliseconds) override;
    void Finish() override;

private:
    [[noreturn]] void Fail(const char* cause, const std::string& what, int err) const
    {
        throw output_errors::Make(cause, device_, what + ": " + snd_strerror(err));
    }
    void ThrowIfAborted() const
    {
        if (Aborted(abortFd_))
            throw SoundOutputAborted();
    }
    // Waits until the device takes more, or `timeoutMs` has passed.
    void WaitForDevice(int timeoutMs);
    // Throws on every path, so callers may rely on the code after it seeing no error value.
    void HandleError(int err, const char* what);
    void Write(std::size_t frames, const WaveImageView* wave);

    std::string device_;
    // Borrowed from AlsaSoundOutput, which closes it in its destructor, so a stream must not be
    // used after its output is gone.
    int abortFd_;
    PcmHandle pcm_;
    std::int32_t sampleRate_;
    std::int32_t channels_;
    // Settled in the constructor. Write takes both the sample size and the value of silence from
    // it.
    bool sixteenBit_ = true;
    std::vector<std::uint8_t> chunk_;
};

AlsaStream::AlsaStream(std::string device, int abortFd, std::int32_t sampleRate, std::int32_t channels)
    : device_(std::move(device)), abortFd_(abortFd), sampleRate_(sampleRate), channels_(channels)
{
    ThrowIfAborted();
    snd_pcm_t* raw = nullptr;
    if (int err = snd_pcm_open(&raw, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); err < 0)
        Fail(err == -ENOENT || err == -ENODEV ? output_errors::Missing : output_errors::CannotOpen, "cannot open", err);
    // Handed over before any further step, so that each failure below closes the device.
    pcm_.reset(raw);

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(raw, hw);
    if (err < 0)
        Fail(output_errors::CannotOpen, "no configuration available", err);
    if ((err = snd_pcm_hw_params_set_access(raw, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        Fail(output_errors::CannotOpen, "interleaved access not available", err);
    // A refusal here is no error yet: it selects the 8-bit path, and only a second refusal ends
    // the open.
    if (snd_pcm_hw_params_set_format(raw, hw, SND_PCM_FORMAT_S16_LE) < 0) {
        sixteenBit_ = false;
        if ((err = snd_pcm_hw_params_set_format(raw, hw, SND_PCM_FORMAT_U8)) < 0)
            Fail(output_errors::CannotOpen, "neither 16-bit nor 8-bit samples available", err);
    }
    if ((err = snd_pcm_hw_params_set_channels(raw, hw, static_cast<unsigned>(channels))) < 0)
        Fail(output_errors::CannotOpen, std::to_string(channels) + " channel(s) not available", err);
    unsigned rate = static_cast<unsigned>(sampleRate);
    if ((err = snd_pcm_hw_params_set_rate_near(raw, hw, &rate, nullptr)) < 0)
        Fail(output_errors::CannotOpen, "sample rate not available", err);
    // The call above may settle on a neighbouring rate. Samples made for 44100 Hz would sound too
    // high and too short at 48000 Hz, so only an exact match is accepted.
    if (rate != static_cast<unsigned>(sampleRate))
        throw output_errors::Make(output_errors::CannotOpen, device_,
                                  "plays " + std::to_string(rate) + " Hz instead of " + std::to_string(sampleRate) + " Hz");
    unsigned buffer = BufferMicroseconds;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(raw, hw, &buffer, nullptr)) < 0)
        Fail(output_errors::CannotOpen, "buffer size not available", err);
    unsigned period = PeriodMicroseconds;
    if ((err = snd_pcm_hw_params_set_period_time_near(raw, hw, &period, nullptr)) < 0)
        Fail(output_errors::CannotOpen, "period size not available", err);
    if ((err = snd_pcm_hw_params(raw, hw)) < 0)
        Fail(output_errors::CannotOpen, "cannot set parameters", err);

    // Playback starts once the buffer is full, as on a sound server.
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // A sound shorter than the buffer never reaches this threshold; the drain in Finish is what
    // starts it.
    if ((err = snd_pcm_sw_params_current(raw, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(raw, sw, bufferFrames)) < 0 ||
        (err = snd_pcm_sw_params(raw, sw)) < 0)
        Fail(output_errors::CannotOpen, "cannot set the start threshold", err);
}

void AlsaStream::WaitForDevice(int timeoutMs)
{
    const int count = snd_pcm_poll_descriptors_count(pcm_.get());
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    // Slot 0 is the abort descriptor and the device's own follow it, so either wakes the poll.
    // With no device descriptors the wait still ends on abort or timeout.
    fds[0] = {abortFd_, POLLIN, 0};
    if (count > 0)
        snd_pcm_poll_descriptors(pcm_.get(), fds.data() + 1, static_cast<unsigned>(count));
    const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
    // Checked before the timeout, so an abort is not reported as a stalled device. An interrupted
    // poll (-1) simply returns, and Write tries again.
    ThrowIfAborted();
    if (ready == 0)
        throw output_errors::Make(output_errors::NotAnswering, device_,
                                  "took nothing for " + std::to_string(timeoutMs) + " ms");
}

void AlsaStream::HandleError(int err, const char* what)
{
    switch (err) {
    case -EPIPE:
        // The device ran dry inside the sound: the interface heard a hole.
        Fail(output_errors::TooBusy, "underrun", err);
    case -ESTRPIPE:
        // Whatever was playing stopped while the machine slept: a hole too.
        Fail(output_errors::Suspended, "suspended", err);
    case -ENODEV:
    case -EBADFD:
        Fail(output_errors::OutputGone, what, err);
    default:
        Fail(output_errors::Failed, what, err);
    }
}

// Sends `frames` frames from `wave`, or silence when it is null, in chunks of at most 4096: 10000
// frames go out as 4096, 4096 and 1808.
void AlsaStream::Write(std::size_t frames, const WaveImageView* wave)
{
    ThrowIfAborted();
    const std::size_t sampleBytes = sixteenBit_ ? 2 : 1;
    const std::size_t perFrame = static_cast<std::size_t>(channels_);
    constexpr std::size_t ChunkFrames = 4096;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(ChunkFrames, frames - done);
        chunk_.resize(n * perFrame * sampleBytes);
        // Silence is the midpoint of the sample range: 0 for signed 16-bit, 128 for unsigned
        // 8-bit.
        if (!wave)
            std::fill(chunk_.begin(), chunk_.end(), sixteenBit_ ? 0 : 128);
        else if (sixteenBit_)
            ConvertToS16(*wave, done * perFrame, n * perFrame, reinterpret_cast<std::int16_t*>(chunk_.data()));
        else // the image's own bytes, as they are
            std::copy_n(wave->samples.data() + done * perFrame, n * perFrame, chunk_.data());
        std::size_t sent = 0;
        // The device may take part of a chunk. If it takes 1000 of 4096 stereo 16-bit frames, the
        // next write starts 1000 * 2 * 2 = 4000 bytes in.
        while (sent < n) {
            const snd_pcm_sframes_t w =
                snd_pcm_writei(pcm_.get(), chunk_.data() + sent * perFrame * sampleBytes, n - sent);
            if (w == -EAGAIN) {
                WaitForDevice(StalledMs);
                continue;
            }
            if (w == -EINTR)
                continue;
            if (w < 0)
                HandleError(static_cast<int>(w), "write failed");
            sent += static_cast<std::size_t>(w);
        }
        done += n;
        ThrowIfAborted();
    }
}

void AlsaStream::PlayImage(std::span<const std::uint8_t> image)
{
    ThrowIfAborted();
    const WaveImageView wave = StreamImage(image, sampleRate_, channels_, sixteenBit_);
    // Write counts frames, not samples: 8820 stereo samples are 4410 frames.
    Write(SampleCount(wave) / wave.channels, &wave);
}

void AlsaStream::PlaySilence(std::int32_t milliseconds)
{
    // Widened to 64 bits because 60000 ms at 44100 Hz gives 2646000000 before the division, too
    // much for 32 bits. Part frames are dropped.
    if (milliseconds > 0)
        Write(static_cast<std::size_t>(static_cast<std::int64_t>(milliseconds) * sampleRate_ / 1000), nullptr);
    ThrowIfAborted();
}

void AlsaStream::Finish()
{
    ThrowIfAborted();
    // Non-blocking, the drain goes on by itself; wait for its end here,
    // where Abort can still wake the wait.
    int err = snd_pcm_drain(pcm_.get());
    while (err == -EAGAIN || snd_pcm_state(pcm_.get()) == SND_PCM_STATE_DRAINING) {
        snd_pcm_sframes_t delay = 0;
        int waitMs = 100;
        // Sleeps about as long as the queued sound lasts, at most 100 ms: 441 frames at 44100 Hz
        // give 11 ms. The added 1 keeps the wait from becoming 0 and the loop from spinning.
        if (snd_pcm_delay(pcm_.get(), &delay) == 0 && delay > 0)
            waitMs = static_cast<int>(std::min<std::int64_t>(100, delay * 1000 / sampleRate_ + 1));
        pollfd fd{abortFd_, POLLIN, 0};
        poll(&fd, 1, waitMs);
        ThrowIfAborted();
        // The -EAGAIN only meant that the drain was still running; from here the state alone
        // decides.
        err = 0;
    }
    if (err < 0)
        HandleError(err, "cannot finish playback");
    // A suspend or disconnect also ends the loop, with err at 0, so only the state tells it from a
    // finished drain.
    const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
    if (state == SND_PCM_STATE_SUSPENDED)
        HandleError(-ESTRPIPE, "suspended");
    if (state == SND_PCM_STATE_DISCONNECTED)
        HandleError(-ENODEV, "disconnected");
}

} // namespace

AlsaSoundOutput::AlsaSoundOutput(std::string device)
    : device_(device.empty() ? "default" : std::move(device)), abortFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (abortFd_ < 0)
        throw SoundOutputError("cannot make an event descriptor");
}

AlsaSoundOutput::~AlsaSoundOutput() { close(abortFd_); }

std::unique_ptr<SoundStream> AlsaSoundOutput::OpenStream(std::int32_t sampleRate, std::int32_t channels)
{
    return std::make_unique<AlsaStream>(device_, abortFd_, sampleRate, channels);
}

// Nothing here reads the counter back, so the abort is final: running streams throw
// SoundOutputAborted at their next check, and so does each later OpenStream.
void AlsaSoundOutput::Abort()
{
    const std::uint64_t one = 1;
    // Safe from any thread; once readable it stays so.
    [[maybe_unused]] const ssize_t n = write(abortFd_, &one, sizeof one);
}
