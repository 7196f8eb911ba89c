#include "app/sound_system.h"

#include "guard/output_level_guard.h"
#include "mixer/alsa_mixer_device.h"
#include "mixer/output_mixer_device.h"
#include "mixer/pulse_mixer_device.h"
#include "player/sound_output_choice.h"
#include "player/sound_player.h"

#include <cstdlib>
#include <regex>

namespace {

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
    // A stream starts at the level the guard holds, so not even its first
    // moments play at a level the server remembered for the tool.
    return {OpenSoundOutput(output, HeldLevel), [output, cardMixer](int) {
                return OpenOutputMixerDevice(OpenServerMixerDevice(output),
                                             [cardMixer] { return OpenAlsaMixerDevice(cardMixer); });
            }};
}
