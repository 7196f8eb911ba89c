#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A mixer device as the mixer component sees it: destination lines, each fed
// by source lines, each line carrying controls. Control values are read and
// written through the device. The layout of a sound card's mixer is fixed
// once it is open; a sound server's changes as streams come and go, as its
// default output moves and as the server itself goes and comes back, and
// changes only in Refresh.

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

    // Takes in what changed since the last call: the layout, and the values
    // that ReadControl returns. Called on the thread that uses the device,
    // before it looks at the layout.
    virtual void Refresh() {}

    // The output whose lines the device shows now ("" for a device with one
    // fixed output), and the one it ought to show, when the output to hold
    // has moved (the server's default output changed, or a server came up
    // where a sound card was used). The user of the device decides when to
    // move over: the old output's levels go back first.
    virtual std::string OutputName() const { return {}; }
    virtual std::string WantedOutputName() const { return OutputName(); }
    virtual void MoveToWantedOutput() {}

    // The outputs below the one shown that its sound passes on its way to
    // a device (a filter's master, a combined output's devices, each filter
    // between), named as OutputName names outputs: destination k + 1 shows
    // the k-th. Empty for a plain output, and for a device that cannot
    // tell.
    virtual std::vector<std::string> PathOutputNames() const { return {}; }

    // Called from any thread, at any time, when something may have changed
    // on the device; the handler is expected to come back through Refresh
    // on its own thread. Set once, before the device is used.
    virtual void SetChangeHandler(std::function<void()> /*handler*/) {}

    // Whether every change made outside the process is reported: through
    // the change handler (a sound server's change events), or by one of
    // ChangeDescriptors becoming readable (a card's mixer). The user of a
    // device that reports nothing has to look for itself, often.
    virtual bool ReportsChanges() const { return false; }

    // Descriptors that become readable when something changed on the
    // device: ALSA's poll descriptors of a card's mixer. The user watches
    // them for reading in its own loop and, when one is, calls Refresh on
    // the thread that uses the device, which takes in what they announced.
    // They may differ after every Refresh (a card opened or let go).
    virtual std::vector<int> ChangeDescriptors() const { return {}; }

    // Reads `count` values of a control (one per channel, or one per entry
    // of a selector); nullopt when the device cannot read them.
    virtual std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) = 0;

    // What a write of `level` to a volume control reads back as in a process
    // that did not make the write: a card with coarse steps stores the
    // nearest step. The level itself where nothing is lost.
    virtual std::int32_t StoredAs(int /*controlId*/, std::int32_t level) const { return level; }

    // Writes the values; a write the device refuses goes unnoticed. A
    // device behind a server may return before the server has taken it in.
    virtual void WriteControl(int controlId, const std::vector<std::int32_t>& values) = 0;

    // Waits, at most `deadline`, until every write made so far has taken
    // effect. True when all of them did; false when one failed, could not be
    // sent, or is still unanswered at the deadline. A device whose writes
    // take effect as they are made has nothing to wait for.
    virtual bool ConfirmWrites(std::chrono::milliseconds /*deadline*/) { return true; }

    // Asks for the device's whole state afresh: once ReadAfreshDone says so,
    // Refresh has taken in a picture that holds every change that another
    // client made before the call. A device behind a server learns of
    // another client's change by a report and a question of its own, some
    // time after that client's write was confirmed; a device that reads its
    // values as they are needs neither. A device that reaches no server has
    // nothing to wait for: its next connection lists everything afresh.
    virtual void ReadAfresh() {}
    virtual bool ReadAfreshDone() const { return true; }
};
