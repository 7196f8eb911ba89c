/*
 * Presents an ALSA simple mixer as one destination line with source lines below it, each carrying
 * a volume control, a mute control or both. Opening builds the element table once, and the
 * position of an element in that table then ties everything together: the line and control ids are
 * computed from it, and reads and writes compute it back from the control id. Reads return ALSA's
 * cached values, so a caller refreshes first to see what other programs did. Levels pass through a
 * per-channel scale that is told of each volume write made here.
 */
#include "mixer/alsa_mixer_device.h"

#include "mixer/level_scale.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <poll.h>

namespace {

struct MixerCloser {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};

// One mixer element with playback controls. The pointer belongs to the mixer handle and is valid
// only while that stays open. Both vectors have the same length, at least 1, and entry k of each
// belongs to the same channel.
struct Element {
    snd_mixer_elem_t* elem = nullptr;
    std::vector<snd_mixer_selem_channel_id_t> channels;
    std::vector<LevelScale> scales; // one per channel
};

// Control ids encode the position in elements_: position 3 gives volume control 6, mute control 7
// and line id 4. A control id passed in must be one handed out by LineFor, because it is used as
// an index directly.
class AlsaMixerDevice final : public MixerDevice {
public:
    explicit AlsaMixerDevice(snd_mixer_t* mixer) : mixer_(mixer)
    {
        Load();
        descriptors_ = ReadableDescriptors(mixer_.get());
    }

    const std::vector<MixerDestination>& Destinations() const override { return destinations_; }

    // The mixer's events announce every change of a control, other
    // programs' included; handling them here takes them in and leaves the
    // descriptors quiet until the next change.
    void Refresh() override { snd_mixer_handle_events(mixer_.get()); }
    bool ReportsChanges() const override { return !descriptors_.empty(); }
    std::vector<int> ChangeDescriptors() const override { return descriptors_; }

    // Gives exactly `count` values or none: a single failing channel discards the whole read.
    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        // What other programs changed shows once Refresh has handled the
        // mixer's events: the values are ALSA's cache until then.
        Element& e = elements_[static_cast<std::size_t>(controlId / 2)];
        std::vector<std::int32_t> values;
        for (int k = 0; k < count; ++k) {
            // A count above the number of channels repeats the last one: four values from a stereo
            // element come from channels 0, 1, 1, 1.
            const auto ch = e.channels[static_cast<std::size_t>(std::min<int>(k, static_cast<int>(e.channels.size()) - 1))];
            if (controlId % 2 == 0) {
                long raw = 0;
                if (snd_mixer_selem_get_playback_volume(e.elem, ch, &raw) < 0)
                    return std::nullopt;
                values.push_back(e.scales[std::min<std::size_t>(static_cast<std::size_t>(k), e.scales.size() - 1)].ToLevel(raw));
            } else {
                int on = 0;
                if (snd_mixer_selem_get_playback_switch(e.elem, ch, &on) < 0)
                    return std::nullopt;
                // ALSA's switch is on when the sound passes, a mute control is 1 when it does not,
                // so the value is inverted here and again on writing.
                values.push_back(on ? 0 : 1);
            }
        }
        return values;
    }

    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        Element& e = elements_[static_cast<std::size_t>(controlId / 2)];
        // A single value stands for the whole element and goes to all its channels, even when they
        // could be set apart. With more values, each goes to its own channel, and values beyond
        // the last channel are dropped; an empty vector writes nothing.
        const bool joined = values.size() == 1;
        if (controlId % 2 == 0) {
            for (std::size_t k = 0; k < values.size() && k < e.channels.size(); ++k) {
                const long raw = e.scales[k].ToRaw(values[k]);
                if (joined) {
                    snd_mixer_selem_set_playback_volume_all(e.elem, raw);
                    // All channels now hold this raw value, so each scale has to hear of it, not
                    // just the first one that converted it.
                    for (LevelScale& scale : e.scales)
                        scale.Wrote(raw, values[k]);
                } else {
                    snd_mixer_selem_set_playback_volume(e.elem, e.channels[k], raw);
                    e.scales[k].Wrote(raw, values[k]);
                }
            }
        } else {
            for (std::size_t k = 0; k < values.size() && k < e.channels.size(); ++k) {
                const int on = values[k] ? 0 : 1;
                if (joined)
                    snd_mixer_selem_set_playback_switch_all(e.elem, on);
                else
                    snd_mixer_selem_set_playback_switch(e.elem, e.channels[k], on);
            }
        }
    }

    std::int32_t StoredAs(int controlId, std::int32_t level) const override
    {
        const Element& e = elements_[static_cast<std::size_t>(controlId / 2)];
        long min = 0, max = 0;
        snd_mixer_selem_get_playback_volume_range(e.elem, &min, &max);
        // A new scale knows the raw range but none of the writes reported to the element's own
        // scales, so the answer depends on range and level alone. Nothing is written to the mixer.
        const LevelScale fresh(min, max);
        return fresh.ToLevel(fresh.ToRaw(level));
    }

private:
    // The mixer's poll descriptors, when every one of them announces events
    // by becoming readable (a card's control device does, and so do the
    // plugins that stand in for one). A mixer that wants any other kind of
    // wait gives none: its user then looks on a tick.
    static std::vector<int> ReadableDescriptors(snd_mixer_t* mixer)
    {
        const int count = snd_mixer_poll_descriptors_count(mixer);
        if (count <= 0)
            return {};
        std::vector<pollfd> polled(static_cast<std::size_t>(count));
        const int filled = snd_mixer_poll_descriptors(mixer, polled.data(), static_cast<unsigned>(count));
        if (filled <= 0)
            return {};
        std::vector<int> descriptors;
        for (int i = 0; i < filled; ++i) {
            const pollfd& p = polled[static_cast<std::size_t>(i)];
            // Error flags may accompany POLLIN, but a descriptor that also asks for POLLOUT, say,
            // empties the whole list, which makes ReportsChanges false.
            if (p.fd < 0 || (p.events & ~(POLLIN | POLLERR | POLLNVAL)) != 0 || (p.events & POLLIN) == 0)
                return {};
            descriptors.push_back(p.fd);
        }
        return descriptors;
    }

    MixerLine LineFor(std::size_t index) const
    {
        const Element& e = elements_[index];
        MixerLine line;
        line.lineId = static_cast<std::uint32_t>(index + 1);
        line.channels = static_cast<int>(e.channels.size());
        const std::uint32_t disabled = snd_mixer_selem_is_active(e.elem) ? 0 : ControlDisabled;
        // A single channel is uniform by nature, whatever ALSA says about joined controls.
        const bool mono = e.channels.size() <= 1;
        if (snd_mixer_selem_has_playback_volume(e.elem)) {
            const bool joined = mono || snd_mixer_selem_has_playback_volume_joined(e.elem);
            line.controls.push_back({static_cast<int>(index * 2), ControlKind::Volume,
                                     (joined ? ControlUniform : 0u) | disabled, std::nullopt});
        }
        if (snd_mixer_selem_has_playback_switch(e.elem)) {
            const bool joined = mono || snd_mixer_selem_has_playback_switch_joined(e.elem);
            line.controls.push_back({static_cast<int>(index * 2 + 1), ControlKind::Mute,
                                     (joined ? ControlUniform : 0u) | disabled, std::nullopt});
        }
        return line;
    }

    // Runs once, from the constructor. The table must be complete before LineFor is called, and
    // its order must not change afterwards, because the ids handed out are positions in it.
    void Load()
    {
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer_.get()); elem; elem = snd_mixer_elem_next(elem)) {
            // Elements with neither a playback volume nor a playback switch, such as capture-only
            // ones, are left out and take up no position.
            if (!snd_mixer_selem_has_playback_volume(elem) && !snd_mixer_selem_has_playback_switch(elem))
                continue;
            Element e;
            e.elem = elem;
            for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
                const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
                if (snd_mixer_selem_has_playback_channel(elem, id))
                    e.channels.push_back(id);
            }
            // Keeps the channel list from being empty, which the clamping to "size minus 1" in
            // ReadControl relies on.
            if (e.channels.empty())
                e.channels.push_back(SND_MIXER_SCHN_MONO);
            long min = 0, max = 0;
            if (snd_mixer_selem_has_playback_volume(elem))
                snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
            // An element with only a switch gets scales over the range 0 to 0; it has no volume
            // control through which they would be used.
            e.scales.assign(e.channels.size(), LevelScale(min, max));
            elements_.push_back(std::move(e));
        }
        // Without playback elements the device still opens, but with no destinations.
        if (elements_.empty())
            return;

        // The first element named "Master" becomes the destination; without one, element 0 does.
        std::size_t master = 0;
        for (std::size_t i = 0; i < elements_.size(); ++i)
            if (std::strcmp(snd_mixer_selem_get_name(elements_[i].elem), "Master") == 0) {
                master = i;
                break;
            }
        MixerDestination destination;
        destination.line = LineFor(master);
        // "PCM" goes to the front and the others keep their order: Headphone, Master, PCM, Line
        // gives the sources PCM, Headphone, Line. Only this list is reordered; ids still follow
        // the positions in elements_.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < elements_.size(); ++i)
            if (i != master && std::strcmp(snd_mixer_selem_get_name(elements_[i].elem), "PCM") == 0)
                order.insert(order.begin(), i);
            else if (i != master)
                order.push_back(i);
        for (std::size_t i : order)
            destination.sources.push_back(LineFor(i));
        destinations_.push_back(std::move(destination));
    }

    // Declared first so that it is destroyed last, after the elements that point into it.
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer_;
    std::vector<Element> elements_;
    std::vector<MixerDestination> destinations_;
    std::vector<int> descriptors_;
};

} // namespace

// Returns nullptr when any step of opening fails. The steps depend on their order: the card is
// attached and the simple element class registered before loading fills in the elements.
std::unique_ptr<MixerDevice> OpenAlsaMixerDevice(const std::string& name)
{
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0)
        return nullptr;
    // Owns the handle from here on, so a failure below closes it; on success the device takes it
    // over.
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer(raw);
    if (snd_mixer_attach(raw, name.c_str()) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
        snd_mixer_load(raw) < 0)
        return nullptr;
    return std::make_unique<AlsaMixerDevice>(mixer.release());
}
