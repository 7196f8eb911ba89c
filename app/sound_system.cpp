#include "app/sound_system.h"

#include "mixer/alsa_mixer_device.h"
#include "mixer/output_mixer_device.h"
#include "mixer/pulse_mixer_device.h"
#include "player/alsa_sound_player.h"
#include "player/sound_player.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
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

// The mixer of the card that an ALSA device plays on: "hw:1" and
// "plughw:1,0" have the mixer "hw:1"; other names are taken as they are.
std::string CardMixerName(const std::string& pcm)
{
    static const std::regex card(R"((?:plug)?hw:([^,]+)(?:,.*)?)");
    std::smatch match;
    if (std::regex_match(pcm, match, card))
        return "hw:" + match[1].str();
    return pcm;
}

} // namespace

SoundSystem OpenSoundSystem(const std::string& device)
{
    // PULSE_SINK names the output for every program of the server's; here
    // it picks the output to hold as well as the one to play on.
    std::string output = device;
    if (const char* sink = std::getenv("PULSE_SINK"); output.empty() && sink && *sink)
        output = sink;
    const std::string pcm = output.empty() ? "default" : output;
    const std::string cardMixer = CardMixerName(pcm);
    return {std::make_unique<PerToneOutput>(pcm), [output, cardMixer](int) {
                return OpenOutputMixerDevice(OpenServerMixerDevice(output),
                                             [cardMixer] { return OpenAlsaMixerDevice(cardMixer); });
            }};
}
