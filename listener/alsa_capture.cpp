#include "listener/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <stdexcept>

struct AlsaCapture::Pcm {
    snd_pcm_t* handle = nullptr;
    ~Pcm()
    {
        if (handle)
            snd_pcm_close(handle);
    }
};

namespace {
[[noreturn]] void Fail(const std::string& device, const std::string& what, int err)
{
    throw std::runtime_error("capture device \"" + device + "\": " + what + ": " + snd_strerror(err));
}
} // namespace

AlsaCapture::AlsaCapture(const std::string& device, unsigned rate)
    : pcm_(std::make_unique<Pcm>()), device_(device), rate_(rate)
{
    if (int err = snd_pcm_open(&pcm_->handle, device.c_str(), SND_PCM_STREAM_CAPTURE, 0); err < 0)
        Fail(device, "cannot open", err);
    // Half a second of buffer: the listener may fall behind for a moment
    // without losing what was played.
    if (int err = snd_pcm_set_params(pcm_->handle, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                     500'000);
        err < 0)
        Fail(device, "cannot record mono float at " + std::to_string(rate) + " Hz", err);
}

AlsaCapture::~AlsaCapture() = default;

void AlsaCapture::Read(std::size_t frames, std::vector<float>& out)
{
    const std::size_t at = out.size();
    out.resize(at + frames);
    snd_pcm_sframes_t got = snd_pcm_readi(pcm_->handle, out.data() + at, frames);
    if (got == -EPIPE || got == -ESTRPIPE || got == -EINTR) {
        // An overrun loses samples; timings read across it are off, but
        // the listener keeps listening.
        const int err = snd_pcm_recover(pcm_->handle, static_cast<int>(got), 1);
        if (err < 0) {
            out.resize(at);
            Fail(device_, "stopped", err);
        }
        got = 0;
    }
    if (got < 0) {
        out.resize(at);
        Fail(device_, "read failed", static_cast<int>(got));
    }
    out.resize(at + static_cast<std::size_t>(got));
}
