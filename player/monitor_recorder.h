#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// What an output plays, recorded from its monitor as a device on it hears
// it: for checking a send while it plays. Made by the stream that plays on
// that output (SoundStream::RecordMonitor), opened and read on a thread of
// the checker's own, so the stream's writer never waits for it.
class MonitorRecorder {
public:
    virtual ~MonitorRecorder() = default;

    // Connects and starts recording. False, with the reason, when the
    // server refuses or does not answer in time.
    virtual bool Open(std::string& reason) = 0;
    // Samples per second, once open.
    virtual double Rate() const = 0;
    // The monitor's own volume and mute, as found when it opened: they
    // scale every recording of it, not what the output plays, and are the
    // user's to keep. Full and unmuted where a backend cannot tell.
    struct Level {
        double gain = 1.0; // linear, on the channel recorded
        bool muted = false;
    };
    virtual Level MonitorLevel() const { return {}; }
    // Where the stream's output passes its sound on to a device output (a
    // filter, a combined output), the device is what is recorded, once
    // open: its name, and how many outputs the sound passed before it, the
    // stream's own counted (0: the stream's output itself is recorded).
    virtual std::string RecordedOutput() const { return {}; }
    virtual std::size_t OutputsBefore() const { return 0; }
    // Where it passes its sound on to several devices, recorders of the
    // devices after the first, found at Open; each is opened and read as
    // this one is. Empty after the first call.
    virtual std::vector<std::unique_ptr<MonitorRecorder>> TakeFurtherDevices() { return {}; }
    // Open was refused because the output passes its sound on to a device
    // output that cannot be found.
    virtual bool DeviceNotFound() const { return false; }
    // Appends what has arrived (one channel of the output, full scale
    // -1..1), waiting at most `waitMs` for some. False, with the reason,
    // once the recording has failed.
    virtual bool Read(std::vector<float>& out, int waitMs, std::string& reason) = 0;
    // Makes an Open or a Read under way on another thread return false at
    // once, and every one after it: a send that is stopped waits for no
    // server. Safe from any thread while the recorder lives.
    virtual void Stop() = 0;
};
