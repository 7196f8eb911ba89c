/*
 * Resolves a destination and connection index to a line of the device's layout, then reads or
 * writes that line's volume and mute through the device. Reads end in Query and writes in
 * ApplyLineLevels; the left/right calls only convert to and from their list of levels. Nothing
 * found is kept between calls, so each call sees the layout as the device's last Refresh left it.
 */
#include "mixer/audio_mixer.h"

#include <algorithm>

// The pointers lead into the device's own layout, so an Address holds only until that layout
// changes; each user here keeps it for a single call.
struct TAudioMixer::Address {
    const MixerDestination* destination = nullptr;
    const MixerLine* line = nullptr; // null: the source line does not exist
    bool isSource = false;
};

namespace {

// Never less than one, so a line that reports 0 channels still has one value read or written.
int ValueCount(const MixerLine& line, const MixerControl& control)
{
    return (control.flags & ControlUniform) ? 1 : std::max(line.channels, 1);
}

// Controls with several items per channel are passed over because ValueCount allows for one value
// per channel. Selectors are matched by kind alone instead, since they always have several items.
bool Searchable(const MixerControl& control, ControlKind kind)
{
    return control.kind == kind && !(control.flags & ControlMultiple);
}

// Index of the selector entry that selects `line`, if the selector has one.
std::optional<std::size_t> EntryFor(const MixerControl& selector, const MixerLine& line)
{
    if (!selector.selectorLines)
        return std::nullopt;
    const auto& lines = *selector.selectorLines;
    const auto it = std::find(lines.begin(), lines.end(), line.lineId);
    if (it == lines.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - lines.begin());
}

} // namespace

TAudioMixer::TAudioMixer(std::unique_ptr<MixerDevice> device) : device_(std::move(device)) {}

// A true result does not promise a line: a connection past the last source, or below -1, succeeds
// with `line` null, so callers test it before use. With two sources, connection 2 gives isSource
// true and no line.
bool TAudioMixer::Find(std::int32_t destination, std::int32_t connection, Address& address) const
{
    if (!device_)
        return false;
    const auto& destinations = device_->Destinations();
    if (destination < 0 || static_cast<std::size_t>(destination) >= destinations.size())
        return false;
    address.destination = &destinations[static_cast<std::size_t>(destination)];
    if (connection == -1) {
        address.line = &address.destination->line;
        return true;
    }
    address.isSource = true;
    const auto& sources = address.destination->sources;
    if (connection >= 0 && static_cast<std::size_t>(connection) < sources.size())
        address.line = &sources[static_cast<std::size_t>(connection)];
    return true;
}

bool TAudioMixer::QueryLineVolume(std::int32_t destination, std::int32_t connection,
                                  std::int32_t& left, std::int32_t& right, std::int32_t& mute,
                                  bool& twoChannels, bool& volumeDisabled, bool& muteDisabled,
                                  bool& muteFromSelector)
{
    std::vector<std::int32_t> levels;
    const bool found = Query(destination, connection, levels, mute, volumeDisabled, muteDisabled, muteFromSelector);
    // A line without a readable volume gives -1 on both sides; a single level is repeated on the
    // right, and channels past the second are dropped.
    left = levels.empty() ? -1 : levels[0];
    twoChannels = levels.size() >= 2;
    right = twoChannels ? levels[1] : left;
    return found;
}

bool TAudioMixer::QueryLineLevels(std::int32_t destination, std::int32_t connection,
                                  std::vector<std::int32_t>& levels, std::int32_t& mute)
{
    bool volumeDisabled, muteDisabled, muteFromSelector;
    return Query(destination, connection, levels, mute, volumeDisabled, muteDisabled, muteFromSelector);
}

bool TAudioMixer::Query(std::int32_t destination, std::int32_t connection, std::vector<std::int32_t>& levels,
                        std::int32_t& mute, bool& volumeDisabled, bool& muteDisabled, bool& muteFromSelector)
{
    // The defaults go in before the first return, so a missing destination or line still leaves
    // each output defined.
    levels.clear();
    mute = -1;
    volumeDisabled = muteDisabled = true;
    muteFromSelector = false;

    Address address;
    if (!Find(destination, connection, address))
        return false;
    if (!address.line)
        return true;
    const MixerLine& line = *address.line;

    // The first volume control that yields a value wins; one that cannot be read is passed over
    // for the next.
    for (const MixerControl& control : line.controls) {
        if (!Searchable(control, ControlKind::Volume))
            continue;
        const int count = ValueCount(line, control);
        const auto values = device_->ReadControl(control.id, count);
        if (!values || values->empty())
            continue;
        levels = *values;
        volumeDisabled = (control.flags & ControlDisabled) != 0;
        break;
    }

    // For a source line the destination's selectors come before the line's own mute control, and
    // the first one that has an entry for the line and can be read ends the search. If none does,
    // the line's own control is read below.
    if (address.isSource) {
        for (const MixerControl& control : address.destination->line.controls) {
            if (control.kind != ControlKind::Selector)
                continue;
            const auto entry = EntryFor(control, line);
            if (!entry)
                continue;
            const int count = static_cast<int>(control.selectorLines->size());
            const auto values = device_->ReadControl(control.id, count);
            if (!values || values->size() <= *entry)
                continue;
            mute = (*values)[*entry] != 0 ? 1 : 0;
            muteDisabled = (control.flags & ControlDisabled) != 0;
            muteFromSelector = true;
            return true;
        }
    }

    for (const MixerControl& control : line.controls) {
        if (!Searchable(control, ControlKind::Mute))
            continue;
        const auto values = device_->ReadControl(control.id, ValueCount(line, control));
        if (!values || values->empty())
            continue;
        // Channel 0 speaks for the whole line, and any nonzero value is reported as 1.
        mute = (*values)[0] != 0 ? 1 : 0;
        muteDisabled = (control.flags & ControlDisabled) != 0;
        break;
    }
    return true;
}

std::int32_t TAudioMixer::StoredLevel(std::int32_t destination, std::int32_t connection, std::int32_t level) const
{
    Address address;
    if (!Find(destination, connection, address) || !address.line)
        return level;
    // Asks about the first matching control, the same one ApplyLineLevels writes to.
    for (const MixerControl& control : address.line->controls)
        if (Searchable(control, ControlKind::Volume))
            return device_->StoredAs(control.id, level);
    return level;
}

bool TAudioMixer::ApplyLineVolume(std::int32_t destination, std::int32_t connection,
                                  std::int32_t left, std::int32_t right, std::int32_t mute)
{
    // Channel 0 takes the left level and every further channel the right
    // one, so a line with more than two channels keeps the balance asked for.
    std::vector<std::int32_t> levels;
    // Left -1 gives an empty list, which ApplyLineLevels takes as no volume change, even when a
    // right level is given.
    if (left != -1)
        levels = right == -1 ? std::vector<std::int32_t>{left} : std::vector<std::int32_t>{left, right};
    return ApplyLineLevels(destination, connection, levels, mute);
}

bool TAudioMixer::ApplyLineLevels(std::int32_t destination, std::int32_t connection,
                                  const std::vector<std::int32_t>& levels, std::int32_t mute)
{
    Address address;
    if (!Find(destination, connection, address))
        return false;
    if (!address.line)
        return true;
    const MixerLine& line = *address.line;

    if (!levels.empty()) {
        const auto control = std::find_if(line.controls.begin(), line.controls.end(),
                                          [](const MixerControl& c) { return Searchable(c, ControlKind::Volume); });
        if (control != line.controls.end()) {
            // The levels are known not to be empty here, so size() - 1 cannot wrap around. Levels
            // {10000, 20000} on four channels become 10000, 20000, 20000, 20000, while a uniform
            // control gets just 10000.
            std::vector<std::int32_t> values(static_cast<std::size_t>(ValueCount(line, *control)));
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = levels[std::min(k, levels.size() - 1)];
            device_->WriteControl(control->id, values);
        }
    }

    if (mute == -1)
        return true;
    if (address.isSource) {
        const auto& controls = address.destination->line.controls;
        const auto selector = std::find_if(controls.begin(), controls.end(),
                                           [](const MixerControl& c) { return c.kind == ControlKind::Selector; });
        if (selector != controls.end()) {
            // The selector takes the mute in place of the line's own switch.
            if (const auto entry = EntryFor(*selector, line)) {
                // The selector is written as a whole, so the other entries go to 0: mute 1 for
                // entry 1 of three writes {0, 1, 0}.
                std::vector<std::int32_t> values(selector->selectorLines->size(), 0);
                values[*entry] = mute;
                device_->WriteControl(selector->id, values);
            }
            return true;
        }
    }
    // Without a selector on the destination, or for the destination line itself, the line's own
    // control gets the same mute value on each channel.
    const auto control = std::find_if(line.controls.begin(), line.controls.end(),
                                      [](const MixerControl& c) { return Searchable(c, ControlKind::Mute); });
    if (control != line.controls.end())
        device_->WriteControl(control->id,
                              std::vector<std::int32_t>(static_cast<std::size_t>(ValueCount(line, *control)), mute));
    return true;
}
