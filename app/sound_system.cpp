#include "app/sound_system.h"

#include "guard/output_level_guard.h"
#include "mixer/alsa_mixer_device.h"
#include "mixer/mixer_device_choice.h"
#include "mixer/pulse_mixer_device.h"
#include "player/sound_output_choice.h"
#include "player/sound_output.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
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
    return {OpenSoundOutput(output, HeldLevel),
            [output, cardMixer](int) {
                return OpenMixerDevice(OpenPulseMixerDevice(output),
                                       [cardMixer] { return OpenAlsaMixerDevice(cardMixer); });
            },
            cardMixer};
}

namespace {

// How the note names a card's output: by the card's mixer.
const std::string CardPrefix = "card:";

std::unique_ptr<MixerDevice> OpenServerOutput(const std::string& name, std::chrono::steady_clock::time_point deadline)
{
    // The device reports from its own thread; the state the report wakes
    // lives as long as either side needs it.
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool news = false;
    };
    auto wake = std::make_shared<Wake>();
    std::unique_ptr<PulseMixerDevice> device = OpenPulseMixerDevice(name);
    device->SetChangeHandler([wake] {
        std::lock_guard lock(wake->mutex);
        wake->news = true;
        wake->changed.notify_all();
    });
    for (;;) {
        device->Refresh();
        if (device->Connected())
            return device;
        std::unique_lock lock(wake->mutex);
        if (!wake->changed.wait_until(lock, deadline, [&] { return wake->news; }))
            return nullptr;
        wake->news = false;
    }
}

} // namespace

std::string KeptOutputName(const std::string& deviceOutput, const std::string& cardMixer)
{
    return deviceOutput == CardOutputName ? CardPrefix + cardMixer : deviceOutput;
}

std::vector<SavedOutput> KeptOutputs(const std::vector<SavedOutput>& outputs, const std::vector<SavedOutput>& carried,
                                     const std::string& cardMixer)
{
    std::vector<SavedOutput> kept;
    for (const SavedOutput& output : outputs)
        kept.push_back({KeptOutputName(output.output, cardMixer), output.levels});
    for (const SavedOutput& output : carried) {
        bool held = false;
        for (const SavedOutput& k : kept)
            held = held || k.output == output.output;
        if (!held)
            kept.push_back(output);
    }
    return kept;
}

std::unique_ptr<MixerDevice> OpenKeptOutput(const std::string& output, std::chrono::steady_clock::time_point deadline)
{
    if (output.rfind(ServerOutputPrefix, 0) == 0)
        return OpenServerOutput(output.substr(ServerOutputPrefix.size()), deadline);
    if (output.rfind(CardPrefix, 0) == 0)
        return OpenAlsaMixerDevice(output.substr(CardPrefix.size()));
    return nullptr;
}
