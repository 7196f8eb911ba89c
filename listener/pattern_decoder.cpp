#include "listener/pattern_decoder.h"

#include <cmath>
#include <cstdio>

namespace {

struct Range {
    double min, max;
    bool Holds(double v) const { return v >= min && v <= max; }
};

constexpr Range AttenuationLead{9000, 11000};
constexpr Range DropoutLead{18000, 22000};
constexpr Range Pulse{800, 1200};
constexpr Range Closing{9000, 11000};
constexpr Range Gap{300, 1000};
constexpr double NominalGapMs = 400;
constexpr double AttenuationLeadMs = 10000;
constexpr double DropoutLeadMs = 20000;
constexpr double PulseMs = 1000;
constexpr double ClosingMs = 10000;
// Reported, though accepted: a tone this far off its length was cut or
// stretched on its way out, and a gap this much longer was held up.
constexpr double NoticedLengthErrorMs = 5;
constexpr double NoticedGapExcessMs = 100;
constexpr int FirstStepPulses = 2;
constexpr int Steps = 7;

std::string Format(const char* format, double a, double b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Adds an anomaly that may come once per tone or per burst of other sound,
// or counts it once the list is full. What decides a pattern's fate comes
// once per pattern and is always listed (pattern.anomalies.push_back).
void Note(DecodedPattern& pattern, std::string anomaly)
{
    if (pattern.anomalies.size() < DecodedPattern::MaxListedAnomalies)
        pattern.anomalies.push_back(std::move(anomaly));
    else
        ++pattern.unlistedAnomalies;
}

std::string Dropouts(long long holes, double firstMs)
{
    if (holes == 1)
        return Format("a tone was split by a dropout of %.1f ms", firstMs);
    return Format("a tone was split by %.0f dropouts, the first of %.1f ms", static_cast<double>(holes), firstMs);
}

} // namespace

std::string StepCaption(SettingGroup group, int step)
{
    static const char* const attenuation[] = {"0dB", "9dB", "22dB", "25dB", "45dB", "55dB", "60dB"};
    if (step < 1 || step > Steps)
        return "";
    if (group == SettingGroup::Attenuation)
        return attenuation[step - 1];
    return std::to_string(step * 100) + "ms";
}

std::string GroupCaption(SettingGroup group)
{
    return group == SettingGroup::Attenuation ? "Dämpfung" : "PTT Abfallzeit";
}

PatternDecoder::PatternDecoder(double sampleRate) : detector_(sampleRate) {}

double PatternDecoder::Ms(std::int64_t samples) const
{
    return static_cast<double>(samples) * 1000.0 / detector_.SampleRate();
}

std::vector<DecodedPattern> PatternDecoder::Push(std::span<const float> samples)
{
    std::vector<DecodedPattern> done;
    segments_.clear();
    detector_.Push(samples, segments_);
    for (const auto& segment : segments_)
        OnSegment(segment, done);
    if (detector_.InTone())
        return done;
    const double nowMs = Ms(detector_.Position());
    // A tone is judged once the silence after it is longer than a dropout.
    if (pending_ && nowMs - pending_->endMs >= Gap.min)
        JudgePending(done);
    // Waiting for the next tone of an open pattern longer than any gap may
    // last: the pattern is broken off.
    if (open_ && !pending_ && nowMs - lastToneEndMs_ > Gap.max)
        Close(false, Format("no tone for longer than %.0f ms: gap too long", Gap.max), done);
    return done;
}

std::vector<DecodedPattern> PatternDecoder::Finish()
{
    std::vector<DecodedPattern> done;
    segments_.clear();
    detector_.Finish(segments_);
    for (const auto& segment : segments_)
        OnSegment(segment, done);
    JudgePending(done);
    if (open_)
        Close(false, "the input ended inside the pattern", done);
    return done;
}

void PatternDecoder::OnSegment(const ToneDetector::Segment& segment, std::vector<DecodedPattern>& done)
{
    const double startMs = Ms(segment.start);
    const double endMs = Ms(segment.end);
    if (segment.kind == ToneDetector::Segment::Kind::OtherSound) {
        // Kept for the pattern the surrounding tones turn out to belong to.
        if (!(open_ || pending_))
            return;
        if (otherSound_.size() >= DecodedPattern::MaxListedAnomalies)
            ++unlistedOtherSound_;
        else
            otherSound_.push_back(Format("%.0f ms of sound that is not the 2000 Hz tone at %.3f s",
                                         endMs - startMs, startMs / 1000));
        return;
    }
    if (pending_ && startMs - pending_->endMs < Gap.min) {
        // A hole shorter than any gap: one tone with a dropout in it.
        if (pending_->holes++ == 0)
            pending_->firstHoleMs = startMs - pending_->endMs;
        pending_->endMs = endMs;
        return;
    }
    JudgePending(done);
    pending_ = PendingTone{startMs, endMs, {}};
}

void PatternDecoder::JudgePending(std::vector<DecodedPattern>& done)
{
    if (!pending_)
        return;
    const PendingTone tone = *pending_;
    pending_.reset();
    const double lengthMs = tone.endMs - tone.startMs;

    if (open_) {
        TakeOtherSound(*open_);
        const double gap = tone.startMs - lastToneEndMs_;
        if (gap > Gap.max) {
            Close(false, Format("gap of %.0f ms is too long", gap), done);
        } else {
            AddTone(lengthMs, gap);
            lastToneEndMs_ = tone.endMs;
            if (gap - NominalGapMs > NoticedGapExcessMs)
                Note(*open_, Format("gap %.0f ms longer than 400 ms", gap - NominalGapMs));
            if (broken_)
                return; // the rest of a broken pattern, until the next silence
            if (tone.holes > 0) {
                // The device may count the two halves as two tones, so
                // nothing after this can be trusted.
                Break(Dropouts(tone.holes, tone.firstHoleMs));
                return;
            }
            if (Pulse.Holds(lengthMs)) {
                NoteLength(lengthMs, PulseMs);
                ++open_->pulseCount;
                return;
            }
            if (Closing.Holds(lengthMs)) {
                NoteLength(lengthMs, ClosingMs);
                Close(true, "", done);
                return;
            }
            Break(Format("a tone of %.0f ms fits no part of the pattern", lengthMs));
            return;
        }
    }

    DecodedPattern pattern;
    pattern.startSeconds = tone.startMs / 1000;
    pattern.toneMs.push_back(lengthMs);
    TakeOtherSound(pattern);
    lastToneEndMs_ = tone.endMs;
    if (tone.holes == 0 && AttenuationLead.Holds(lengthMs)) {
        pattern.group = SettingGroup::Attenuation;
    } else if (tone.holes == 0 && DropoutLead.Holds(lengthMs)) {
        pattern.group = SettingGroup::DropoutTime;
    } else {
        pattern.anomalies.insert(pattern.anomalies.begin(),
                                 Format("stray tone of %.0f ms at %.3f s", lengthMs, tone.startMs / 1000));
        if (tone.holes > 0)
            pattern.anomalies.insert(pattern.anomalies.begin() + 1, Dropouts(tone.holes, tone.firstHoleMs));
        Emit(std::move(pattern), done);
        return;
    }
    open_ = std::move(pattern);
    broken_ = false;
    NoteLength(lengthMs, *open_->group == SettingGroup::Attenuation ? AttenuationLeadMs : DropoutLeadMs);
}

void PatternDecoder::NoteLength(double lengthMs, double nominalMs)
{
    if (std::fabs(lengthMs - nominalMs) > NoticedLengthErrorMs)
        Note(*open_, Format("a tone of %.1f ms where %.0f ms were sent", lengthMs, nominalMs));
}

void PatternDecoder::TakeOtherSound(DecodedPattern& pattern)
{
    for (auto& text : otherSound_)
        Note(pattern, std::move(text));
    pattern.unlistedAnomalies += unlistedOtherSound_;
    otherSound_.clear();
    unlistedOtherSound_ = 0;
}

void PatternDecoder::AddTone(double lengthMs, double gapMs)
{
    if (open_->toneMs.size() < DecodedPattern::MaxListedTones) {
        open_->toneMs.push_back(lengthMs);
        open_->gapExcessMs.push_back(gapMs - NominalGapMs);
    } else {
        ++open_->unlistedTones;
    }
}

void PatternDecoder::Break(const std::string& why)
{
    broken_ = true;
    open_->anomalies.push_back(why);
}

// Hands a finished pattern out, with a last line on what its lists left out.
void PatternDecoder::Emit(DecodedPattern pattern, std::vector<DecodedPattern>& done)
{
    std::string left;
    if (pattern.unlistedTones > 0)
        left = Format("%.0f more tones", static_cast<double>(pattern.unlistedTones));
    if (pattern.unlistedAnomalies > 0)
        left += (left.empty() ? "" : " and ") +
                Format("%.0f more anomalies", static_cast<double>(pattern.unlistedAnomalies));
    if (!left.empty())
        pattern.anomalies.push_back(left + " not listed");
    done.push_back(std::move(pattern));
}

void PatternDecoder::Close(bool whole, const std::string& why, std::vector<DecodedPattern>& done)
{
    DecodedPattern pattern = std::move(*open_);
    open_.reset();
    TakeOtherSound(pattern);
    pattern.whole = whole;
    if (!why.empty() && !broken_)
        pattern.anomalies.push_back(why);
    broken_ = false;
    if (whole) {
        const int step = pattern.pulseCount - FirstStepPulses + 1;
        if (step >= 1 && step <= Steps) {
            pattern.step = step;
            (*pattern.group == SettingGroup::Attenuation ? settings_.attenuationStep : settings_.dropoutStep) = step;
        } else {
            pattern.anomalies.push_back(Format("%.0f pulses name no step", pattern.pulseCount));
        }
    }
    Emit(std::move(pattern), done);
}
