#pragma once

#include "check/tone_band.h"
#include "check/unchecked_cause.h"
#include "listener/pattern_decoder.h"
#include "listener/tone_detector.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What went wrong with a send, for the user: one sentence that names the
// tone and the fault, and the figures behind it.
struct SendFault {
    std::string summary; // "Ton 3 (Impuls 2) der Dämpfung hatte nach 512 ms eine Lücke von 85 ms"
    std::vector<std::string> figures;
};

// Judges what an output's monitor heard against what the tool wrote into
// its stream, as the device would hear it. The writer announces each tone
// and silence before it writes it, and where a pattern ends; the recording
// is pushed as it arrives. Plain C++: no clock, no I/O, so a test drives it
// with synthesized sound.
//
// Heard and written times are matched tone by tone: each tone is placed by
// its own onset, so a delay in a silence (a server that stalled while it
// played nothing) moves what follows without being taken for a fault there.
class SendJudge {
public:
    // A tone's length and its level are exact on the stream, and the
    // monitor shows lengths within 2 ms; more than this is sound lost or
    // added on the way. The device takes pulses from 800 to 1200 ms.
    static constexpr double ToneLengthToleranceMs = 10;
    // A gap inside a pattern may grow by one block of a stalled server
    // (85 ms on PipeWire) without harm: the device takes any gap from 300
    // to 1000 ms. Outside 300..500 ms for the nominal 400 ms, something
    // more than a stall went wrong.
    static constexpr double GapToleranceMs = 100;
    // Where silence was written, a tone that ends this long before the next
    // written tone cannot be the onset of that tone.
    static constexpr double StrayMarginMs = 10;
    // The tones' level at the monitor, against what the held levels give:
    // the middle of the tone's 10 ms windows, so that noise or speech under
    // the tone (which raise its loudest windows by up to about 1 dB at
    // -6 dB) leave it where the tone itself is.
    static constexpr double LevelToleranceDb = 1;
    // Where silence was written, sound in the tone's band as the device's
    // detector weighs it fails the send once its 2000 Hz part reaches half
    // the weakest tone that detector takes (6 dB under its -40 dBFS) and
    // carries a quarter of the sound (half the share it asks of a tone).
    // The margins are for a device that hears the output hotter than its
    // monitor shows (its own input gain) or weighs a longer window: a 2000 Hz
    // sound within those 6 dB of its bound may be counted as a pulse. Sound
    // of another pitch (speech, a notification's chime, broadband noise)
    // puts a small share into the band and stays under it; a pitch within
    // some 50 Hz of 2000 Hz passes the 10 ms filter almost whole and counts.
    static constexpr double StrayAmplitude = ToneDetector::MinToneAmplitude / 2;
    static constexpr double StrayShare = ToneDetector::ToneDominance / 2;
    // Two windows in a row, 15 ms of it: one window alone is a click's
    // ringing more often than a tone.
    static constexpr int StrayWindows = 2;
    // Band windows this near a heard tone belong to its edges (a resampler
    // rings for a millisecond or two around them).
    static constexpr double StrayEdgeMs = 10;
    // A tone weaker than this at the monitor (its own volume turned down)
    // cannot be judged: a tone played right must stay 6 dB above the
    // weakest the detector takes, so that its edges are placed as sharply.
    static constexpr double MinJudgedAmplitude = 2 * ToneDetector::MinToneAmplitude;

    // `streamRate`: frames per second of the written stream; `toneAmplitude`:
    // the peak a tone should have at the monitor (full scale 1.0).
    SendJudge(double streamRate, double toneAmplitude);

    // The writer's side, in stream frames, in the order written.
    void ExpectTone(std::int64_t frames);
    void ExpectSilence(std::int64_t frames);
    // The tones announced since the last call form one pattern.
    void EndPattern();

    // The recording's side. Nothing is judged before StartRecording.
    // `monitorGain`: the monitor's own volume (linear, 1.0 full), which
    // scales every recording of it but not what the output plays. A gain
    // that leaves the tones too weak to judge makes the send Unjudged.
    void StartRecording(double recordRate, double monitorGain = 1.0);
    void Push(std::span<const float> samples);
    // The recording ends here: whatever was not heard by now is missing.
    void Finish();
    // So much of the recording so far never arrived (RecordingClock). A
    // tone or a gap heard too short by no more than was lost since the tone
    // before it says nothing about the output, and nothing more is judged
    // (Unjudged). A hole stays a fault: a recording that loses samples
    // keeps no silence in their place; the hole was then at least as long
    // as heard, and the figures say so.
    void RecordingLost(double ms) { lostMs_ = ms; }

    bool Recording() const { return detector_.has_value(); }
    // The recording began inside the first tone, so it cannot be judged.
    bool StartedLate() const { return startedLate_; }
    // Why the recording cannot be judged on; empty while it can.
    const std::string& Unjudged() const { return unjudged_; }
    // What that means to the user, once Unjudged is not empty.
    UncheckedCause UnjudgedCause() const { return unjudgedCause_; }
    bool Failed() const { return fault_.has_value(); }
    const std::optional<SendFault>& Fault() const { return fault_; }
    // Every tone announced so far was heard right.
    bool AllTonesHeard() const { return confirmedTones_ == tones_.size(); }
    // Patterns heard whole, tones and decode alike, counted from the first.
    std::size_t PatternsHeard() const { return confirmedPatterns_; }
    std::size_t PatternsAnnounced() const { return patternEnds_.size(); }
    // Every pattern the recording held so far, as the device would decode it.
    const std::vector<DecodedPattern>& Decoded() const { return decoded_; }

private:
    struct Written {
        std::int64_t start; // stream frames
        std::int64_t end;
        std::size_t pattern;
        std::size_t indexInPattern;
    };
    struct Heard {
        double startMs; // recording time
        double endMs;
        double amplitude;
        std::int64_t start; // recording samples
        std::int64_t end;
    };

    double StreamMs(std::int64_t frames) const { return static_cast<double>(frames) * 1000.0 / streamRate_; }
    double RecordMs(std::int64_t samples) const { return static_cast<double>(samples) * 1000.0 / recordRate_; }
    void Take(const ToneDetector::Segment& segment);
    void JudgeCurrent();
    void TakeBand(const ToneBand::Window& window);
    // Decides the band windows the detector has gone past (all, when final).
    void JudgeStrays(bool final);
    // The tone's level from its band windows.
    double LevelOf(const Heard& heard) const;
    void JudgePatterns(bool final);
    void Fail(std::string summary);
    std::string ToneName(const Written& tone) const;
    // The group a pattern's lead tone names, if it names one.
    std::optional<SettingGroup> GroupOf(std::size_t pattern) const;
    // Where tone `index` should start on the recording, from the heard end
    // of the tone before it.
    double ExpectedStartMs(std::size_t index) const;

    const double streamRate_;
    double toneAmplitude_; // at the monitor, once its gain is known
    double monitorGain_ = 1;
    double recordRate_ = 0;
    std::optional<ToneBand> band_;
    std::vector<ToneBand::Window> windows_;
    std::deque<ToneBand::Window> recentWindows_; // since the last confirmed tone, for levels
    std::deque<ToneBand::Window> strays_;        // band sound not yet decided
    std::vector<std::pair<std::int64_t, std::int64_t>> toneSpans_; // every tone the detector found
    int strayRun_ = 0;
    std::int64_t strayStart_ = 0;
    std::int64_t strayEnd_ = 0;
    double strayPeak_ = 0;
    std::optional<ToneDetector> detector_;
    std::optional<PatternDecoder> decoder_;
    std::vector<ToneDetector::Segment> segments_;

    std::vector<Written> tones_;
    std::int64_t written_ = 0;
    std::vector<std::size_t> patternEnds_; // tone counts at each EndPattern

    std::size_t current_ = 0; // the written tone being matched
    std::vector<Heard> heard_; // what was heard of it
    std::vector<Heard> confirmed_; // one per confirmed tone
    std::size_t confirmedTones_ = 0;
    // Recording minus stream time, from the last tone heard.
    std::optional<double> offsetMs_;
    std::vector<DecodedPattern> decoded_;
    std::size_t confirmedPatterns_ = 0;
    std::vector<std::string> figures_;
    std::optional<SendFault> fault_;
    bool finished_ = false;
    bool startedLate_ = false;
    double lostMs_ = 0;
    double lostBeforeCurrent_ = 0; // lostMs_ when the tone before the current one was heard
    std::string unjudged_;
    UncheckedCause unjudgedCause_ = UncheckedCause::RecordingBroke;
};
