#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A mixer device as the mixer component sees it: destination lines, each fed
// by source lines, each line carrying controls. The layout is fixed once the
// device is open; control values are read and written through the device.

enum class ControlKind { Volume, Mute, Selector, Other };

// Control flags. Uniform: one value stands for every channel. Multiple: the
// control has several items per channel (a selector always does). Disabled:
// the device marks the control inactive; it is still read and written.
inline constexpr std::uint32_t ControlUniform = 0x1;
inline constexpr std::uint32_t ControlMultiple = 0x2;
inline constexpr std::uint32_t ControlDisabled = 0x80000000;

struct MixerControl {
    int id = 0; // the device's handle for reads and writes
    ControlKind kind = ControlKind::Other;
    std::uint32_t flags = 0;
    // Selector only: the line each entry selects, in entry order; empty
    // optional when the device cannot tell the entries' lines.
    std::optional<std::vector<std::uint32_t>> selectorLines;
};

struct MixerLine {
    std::uint32_t lineId = 0;
    int channels = 1;
    std::vector<MixerControl> controls;
};

struct MixerDestination {
    MixerLine line;
    std::vector<MixerLine> sources;
};

class MixerDevice {
public:
    virtual ~MixerDevice() = default;

    virtual const std::vector<MixerDestination>& Destinations() const = 0;

    // Reads `count` values of a control (one per channel, or one per entry
    // of a selector); nullopt when the device cannot read them.
    virtual std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) = 0;

    // Writes the values; a write the device refuses goes unnoticed.
    virtual void WriteControl(int controlId, const std::vector<std::int32_t>& values) = 0;
};
