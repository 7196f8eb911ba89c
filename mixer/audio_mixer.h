#pragma once

#include "mixer/mixer_device.h"

#include <cstdint>
#include <memory>
#include <vector>

// The window's mixer component: reads and sets a line's volume and mute over
// whichever device it was given (none at all when there is no mixer).
//
// A line is addressed by destination index and connection index; connection
// -1 is the destination line itself. Levels are raw values on the 0..65535
// volume scale, written as given.
class TAudioMixer {
public:
    explicit TAudioMixer(std::unique_ptr<MixerDevice> device);

    bool HasDevice() const { return device_ != nullptr; }

    // The device, for what lies outside the two line operations: change
    // events and the output it addresses. Null when there is none.
    MixerDevice* Device() { return device_.get(); }

    // Fills the outputs from the line's first volume control and first mute
    // control (or, for a source line behind a selector, from the selector).
    // Outputs no step fills read: levels and mute -1, two channels false,
    // both disabled flags true, from selector false. False only when the
    // destination does not exist.
    bool QueryLineVolume(std::int32_t destination, std::int32_t connection, std::int32_t& left,
                         std::int32_t& right, std::int32_t& mute, bool& twoChannels,
                         bool& volumeDisabled, bool& muteDisabled, bool& muteFromSelector);

    // Left -1 leaves the volume alone; right -1 takes the left level; mute
    // -1 leaves the mute alone. False only when the destination does not
    // exist; a missing source line writes nothing.
    bool ApplyLineVolume(std::int32_t destination, std::int32_t connection, std::int32_t left,
                         std::int32_t right, std::int32_t mute);

    // Every channel of the line's first volume control, in the device's
    // channel order (empty when the line has none or does not exist), and
    // its mute as QueryLineVolume reads it. False only when the destination
    // does not exist.
    bool QueryLineLevels(std::int32_t destination, std::int32_t connection, std::vector<std::int32_t>& levels,
                         std::int32_t& mute);

    // Channel k takes levels[k]; a line with more channels than levels
    // given takes the last one for the rest. Empty levels leave the volume
    // alone, mute -1 the mute. False only when the destination does not
    // exist.
    bool ApplyLineLevels(std::int32_t destination, std::int32_t connection, const std::vector<std::int32_t>& levels,
                         std::int32_t mute);

    // What `level` written to the line's volume control reads back as in
    // another process (MixerDevice::StoredAs); the level itself when the
    // line has no volume control.
    std::int32_t StoredLevel(std::int32_t destination, std::int32_t connection, std::int32_t level) const;

private:
    struct Address;
    bool Find(std::int32_t destination, std::int32_t connection, Address& address) const;
    bool Query(std::int32_t destination, std::int32_t connection, std::vector<std::int32_t>& levels,
               std::int32_t& mute, bool& volumeDisabled, bool& muteDisabled, bool& muteFromSelector);

    std::unique_ptr<MixerDevice> device_;
};
