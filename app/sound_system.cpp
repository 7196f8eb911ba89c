#include "app/sound_system.h"

#include "mixer/alsa_mixer_device.h"
#include "player/alsa_sound_player.h"
#include "player/sound_player.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Interim: a stream made of one ALSA stream per tone, with the silences
// slept. Replaced by the backends' own streams.
class PerToneStream final : public SoundStream {
public:
    PerToneStream(const std::string& pcm, std::atomic<bool>& aborted) : player_(pcm), aborted_(aborted) {}
    void PlayImage(std::span<const std::uint8_t> image) override
    {
        if (aborted_)
            throw SoundOutputAborted();
        player_.PlayImage(image);
    }
    void PlaySilence(std::int32_t milliseconds) override
    {
        if (aborted_)
            throw SoundOutputAborted();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    void Finish() override {}

private:
    AlsaSoundPlayer player_;
    std::atomic<bool>& aborted_;
};

class PerToneOutput final : public SoundOutput {
public:
    explicit PerToneOutput(std::string pcm) : pcm_(std::move(pcm)) {}
    std::unique_ptr<SoundStream> OpenStream(std::int32_t, std::int32_t) override
    {
        return std::make_unique<PerToneStream>(pcm_, aborted_);
    }
    void Abort() override { aborted_ = true; }

private:
    std::string pcm_;
    std::atomic<bool> aborted_{false};
};

} // namespace

SoundSystem OpenSoundSystem(const std::string& device)
{
    const std::string name = device.empty() ? "default" : device;
    return {std::make_unique<PerToneOutput>(name), [name](int) { return OpenAlsaMixerDevice(name); }};
}
