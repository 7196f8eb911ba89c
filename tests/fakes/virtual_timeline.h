#pragma once

#include "player/sound_player.h"
#include "player/wave_image.h"
#include "tone/message_box.h"
#include "tone/sleeper.h"

#include <cstdint>
#include <string>
#include <vector>

// A virtual clock in milliseconds with a player and a sleeper that advance
// it, so a sequence of minutes runs at once and every step shows its time.
struct VirtualTimeline {
    struct Tone {
        std::int64_t startMs;
        std::int64_t lengthMs; // whole milliseconds of the image's samples
        std::vector<std::uint8_t> image;
    };
    struct Sleep {
        std::int64_t startMs;
        std::int32_t lengthMs;
    };

    std::int64_t nowMs = 0;
    std::vector<Tone> tones;
    std::vector<Sleep> sleeps;
};

class TimelinePlayer final : public SoundPlayer {
public:
    explicit TimelinePlayer(VirtualTimeline& timeline) : timeline_(timeline) {}

    // Throw this from the n-th tone on (0 = the first), as a sound output
    // that has gone away would.
    int failFromTone = -1;

    void PlayImage(std::span<const std::uint8_t> image) override
    {
        if (failFromTone >= 0 && static_cast<int>(timeline_.tones.size()) >= failFromTone)
            throw SoundOutputError("Sound output \"default\": cannot open: No such device");
        const WaveImageView wave = ParseWaveImage(image);
        const std::int64_t length = static_cast<std::int64_t>(wave.samples.size()) * 1000 / wave.sampleRate;
        timeline_.tones.push_back({timeline_.nowMs, length, {image.begin(), image.end()}});
        timeline_.nowMs += length;
    }

private:
    VirtualTimeline& timeline_;
};

class TimelineSleeper final : public Sleeper {
public:
    explicit TimelineSleeper(VirtualTimeline& timeline) : timeline_(timeline) {}

    void Sleep(std::int32_t milliseconds) override
    {
        timeline_.sleeps.push_back({timeline_.nowMs, milliseconds});
        timeline_.nowMs += milliseconds;
    }

private:
    VirtualTimeline& timeline_;
};

class RecordingMessageBox final : public MessageBox {
public:
    std::vector<std::string> shown;
    void Show(const std::string& text) override { shown.push_back(text); }
};
