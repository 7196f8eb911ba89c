#pragma once

#include "listener/tone_detector.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// What the device makes of the tone patterns it hears: the stand-in for the
// external device, decoding exactly the protocol the tool sends.
//
// A pattern is a lead tone, a gap, one pulse and gap per count, and a
// closing tone, all at 2000 Hz. The lead tone's length names the setting:
// about 10 s the attenuation, about 20 s the PTT drop-out time. The count
// names the step: 2 pulses step 1 ("0dB", "100ms") up to 8 pulses step 7
// ("60dB", "700ms").
//
// Accepted, with room for a real output and a real device rather than for
// our own player alone:
//   lead tone      9 to 11 s (attenuation), 18 to 22 s (PTT drop-out time)
//   pulse          0.8 to 1.2 s
//   closing tone   9 to 11 s
//   gap            0.3 to 1.0 s (nominal 0.4 s)
// A gap shorter than 0.3 s is a dropout that split a tone; a longer one, or
// a tone of any other length, breaks the pattern. Only a whole pattern with
// 2 to 8 pulses sets its step; a whole pattern with 0, 1 or more than 8
// pulses, a broken pattern, a stray tone and any other sound set nothing.
// Sound that is not the tone is reported, and breaks nothing by itself.
//
// A broken pattern runs on until the line falls quiet for longer than a gap,
// and a tone chopped by short holes is one tone until then: on a line that
// never falls quiet, for hours. So what one pattern lists is capped; the
// counts go on, and what was left out is said in the last anomaly. The
// decoder's memory stays the same however long the input.

enum class SettingGroup { Attenuation, DropoutTime };

struct DecodedPattern {
    std::optional<SettingGroup> group; // empty for a stray tone
    bool whole = false;                // lead, pulses and closing tone all as expected
    int pulseCount = 0;
    int step = 0; // 1 to 7; 0 when the pattern set nothing
    double startSeconds = 0;
    std::vector<double> toneMs;      // the tones, in order (the first MaxListedTones)
    std::vector<double> gapExcessMs; // each listed tone's gap before it, minus the nominal 400 ms
    std::vector<std::string> anomalies;
    // Left out of the lists above once they were full.
    long long unlistedTones = 0;
    long long unlistedAnomalies = 0;

    // A whole pattern has at most ten tones (8 pulses); a broken one keeps
    // this many, far more than any that can be read by eye.
    static constexpr std::size_t MaxListedTones = 100;
    // Anomalies listed of those that come once per tone or burst of other
    // sound. The few that decide the pattern's fate, and a last line on how
    // many more there were, come on top.
    static constexpr std::size_t MaxListedAnomalies = 50;
};

struct DeviceSettings {
    int attenuationStep = 0; // 0: never set
    int dropoutStep = 0;
};

// Caption of a step as the window shows it: "0dB" ... "60dB", "100ms" ... "700ms".
std::string StepCaption(SettingGroup group, int step);
// "Dämpfung" or "PTT Abfallzeit".
std::string GroupCaption(SettingGroup group);

class PatternDecoder {
public:
    explicit PatternDecoder(double sampleRate);

    // Feeds samples (full scale -1..1); returns the patterns finished by them.
    std::vector<DecodedPattern> Push(std::span<const float> samples);
    // End of input: a pattern still open is reported as broken.
    std::vector<DecodedPattern> Finish();

    const DeviceSettings& Settings() const { return settings_; }

private:
    void OnSegment(const ToneDetector::Segment& segment, std::vector<DecodedPattern>& done);
    void JudgePending(std::vector<DecodedPattern>& done);
    void Close(bool whole, const std::string& why, std::vector<DecodedPattern>& done);
    void Break(const std::string& why);
    void NoteLength(double lengthMs, double nominalMs);
    void TakeOtherSound(DecodedPattern& pattern);
    void AddTone(double lengthMs, double gapMs);
    void Emit(DecodedPattern pattern, std::vector<DecodedPattern>& done);
    double Ms(std::int64_t samples) const;

    ToneDetector detector_;
    std::vector<ToneDetector::Segment> segments_;
    // The last tone heard, judged once the silence after it shows it was
    // not cut in two by a dropout.
    struct PendingTone {
        double startMs;
        double endMs;
        long long holes = 0;    // dropouts inside it
        double firstHoleMs = 0; // the first dropout's length
    };
    std::optional<PendingTone> pending_;
    std::optional<DecodedPattern> open_;
    std::vector<std::string> otherSound_;
    long long unlistedOtherSound_ = 0;
    bool broken_ = false; // the open pattern can no longer set anything
    double lastToneEndMs_ = 0;
    DeviceSettings settings_;
};
