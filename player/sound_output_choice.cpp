/*
 * Decides afresh for each stream whether it plays on the sound server or on ALSA. Only a null from
 * the server's TryOpenStream leads on to ALSA; its exceptions go straight to the caller. Abort
 * reaches both outputs, since either may own the stream now playing.
 */
#include "player/sound_output_choice.h"

#include "player/alsa_sound_output.h"
#include "player/output_errors.h"
#include "player/pulse_sound_output.h"

namespace {

class ChoosingSoundOutput final : public SoundOutput {
public:
    ChoosingSoundOutput(const std::string& device, std::uint32_t streamLevel)
        : server_(device, streamLevel), alsa_(device.empty() ? "default" : device)
    {
    }

    std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) override
    {
        if (auto stream = server_.TryOpenStream(sampleRate, channels))
            return stream;
        try {
            return alsa_.OpenStream(sampleRate, channels);
        } catch (const SoundOutputError& e) {
            // Neither answers: say so, with ALSA's own reason after it.
            const std::string text = e.what();
            // Drops ALSA's first line and keeps the rest from its line break on: "A\nB" becomes
            // NoServer + "\nB". A text without a break follows whole, on a new line.
            const auto detail = text.find('\n');
            throw SoundOutputError(std::string(output_errors::NoServer) +
                                   (detail == std::string::npos ? "\n" + text : text.substr(detail)));
        }
    }

    void Abort() override
    {
        server_.Abort();
        alsa_.Abort();
    }

private:
    PulseSoundOutput server_;
    AlsaSoundOutput alsa_;
};

} // namespace

std::unique_ptr<SoundOutput> OpenSoundOutput(const std::string& device, std::uint32_t streamLevel)
{
    return std::make_unique<ChoosingSoundOutput>(device, streamLevel);
}
