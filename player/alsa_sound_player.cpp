#include "player/alsa_sound_player.h"

#include "player/wave_image.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

namespace {

// A stream opened per tone asks for this much buffer. Long enough that a
// busy machine does not let it run dry inside a tone (a dropout splits a
// pulse in two, which the device may count twice), short enough that the
// sound server starts the stream without a noticeable delay: the latency a
// stream asks for sets the size of the blocks in which the server mixes.
constexpr unsigned BufferMicroseconds = 100'000;
constexpr unsigned PeriodMicroseconds = 20'000;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};

[[noreturn]] void Fail(const std::string& pcmName, const std::string& what, int err)
{
    throw SoundOutputError("Sound output \"" + pcmName + "\": " + what + ": " + snd_strerror(err));
}

snd_pcm_format_t AlsaFormat(const WaveImageView& wave)
{
    if (wave.formatTag == 1 && wave.bitsPerSample == 8)
        return SND_PCM_FORMAT_U8;
    if (wave.formatTag == 1 && wave.bitsPerSample == 16)
        return SND_PCM_FORMAT_S16_LE;
    return SND_PCM_FORMAT_UNKNOWN;
}

void Configure(snd_pcm_t* pcm, const std::string& pcmName, const WaveImageView& wave,
               snd_pcm_format_t format)
{
    snd_pcm_hw_params_t* raw = nullptr;
    if (int err = snd_pcm_hw_params_malloc(&raw); err < 0)
        Fail(pcmName, "cannot allocate parameters", err);
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> params(raw);

    int err = snd_pcm_hw_params_any(pcm, raw);
    if (err < 0)
        Fail(pcmName, "no configuration available", err);
    if ((err = snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        Fail(pcmName, "interleaved access not available", err);
    if ((err = snd_pcm_hw_params_set_format(pcm, raw, format)) < 0)
        Fail(pcmName, "sample format not available", err);
    if ((err = snd_pcm_hw_params_set_channels(pcm, raw, wave.channels)) < 0)
        Fail(pcmName, std::to_string(wave.channels) + " channel(s) not available", err);
    unsigned rate = wave.sampleRate;
    if ((err = snd_pcm_hw_params_set_rate_near(pcm, raw, &rate, nullptr)) < 0)
        Fail(pcmName, "sample rate not available", err);
    if (rate != wave.sampleRate)
        throw SoundOutputError("Sound output \"" + pcmName + "\": plays " + std::to_string(rate) +
                               " Hz instead of " + std::to_string(wave.sampleRate) + " Hz");
    unsigned buffer = BufferMicroseconds;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, raw, &buffer, nullptr)) < 0)
        Fail(pcmName, "buffer size not available", err);
    unsigned period = PeriodMicroseconds;
    if ((err = snd_pcm_hw_params_set_period_time_near(pcm, raw, &period, nullptr)) < 0)
        Fail(pcmName, "period size not available", err);
    if ((err = snd_pcm_hw_params(pcm, raw)) < 0)
        Fail(pcmName, "cannot set parameters", err);
}

} // namespace

AlsaSoundPlayer::AlsaSoundPlayer(std::string pcmName) : pcmName_(std::move(pcmName)) {}

void AlsaSoundPlayer::PlayImage(std::span<const std::uint8_t> image)
{
    const WaveImageView wave = ParseWaveImage(image);
    const snd_pcm_format_t format = AlsaFormat(wave);
    if (format == SND_PCM_FORMAT_UNKNOWN || wave.channels == 0)
        throw SoundOutputError("sound image is not 8- or 16-bit PCM");

    snd_pcm_t* raw = nullptr;
    if (int err = snd_pcm_open(&raw, pcmName_.c_str(), SND_PCM_STREAM_PLAYBACK, 0); err < 0)
        Fail(pcmName_, "cannot open", err);
    PcmHandle pcm(raw);
    Configure(raw, pcmName_, wave, format);

    const std::size_t frameBytes = std::size_t{wave.channels} * (wave.bitsPerSample / 8);
    const std::uint8_t* next = wave.samples.data();
    snd_pcm_uframes_t left = wave.samples.size() / frameBytes;
    while (left > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(raw, next, left);
        if (written == -EPIPE) {
            // The output ran dry inside the tone: what the device heard has
            // a hole in it, and may count as two pulses. Better to stop the
            // pattern than to let it program a wrong step unnoticed.
            throw SoundOutputError("Sound output \"" + pcmName_ +
                                   "\": playback was interrupted (underrun); the tone was not "
                                   "sent whole, please send again");
        }
        if (written == -EAGAIN || written == -EINTR)
            continue;
        if (written == -ESTRPIPE) {
            int err;
            while ((err = snd_pcm_resume(raw)) == -EAGAIN)
                snd_pcm_wait(raw, 100);
            if (err < 0 && (err = snd_pcm_prepare(raw)) < 0)
                Fail(pcmName_, "cannot resume after suspend", err);
            continue;
        }
        if (written < 0)
            Fail(pcmName_, "write failed", static_cast<int>(written));
        next += static_cast<std::size_t>(written) * frameBytes;
        left -= static_cast<snd_pcm_uframes_t>(written);
    }
    // The call is synchronous: it returns once the last sample has sounded.
    if (int err = snd_pcm_drain(raw); err < 0)
        Fail(pcmName_, "cannot finish playback", err);
}
