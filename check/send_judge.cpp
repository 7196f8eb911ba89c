#include "check/send_judge.h"

#include "tone/programming_sequence.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The detector reports a tone's end once the windows after it have fallen
// quiet; a tone is judged only when this much has been heard past its end.
constexpr double DetectorLagMs = 30;
// The decoder and the judge read the same samples, so they place a pattern's
// lead tone at the same sample; this allows for their rounding alone.
constexpr double SamePlaceMs = 2;
// A tone that the detector places this near the recording's first sample
// may have begun before it.
constexpr double RecordingStartMs = 15;

// Two parts of a tone heard with less silence than this between them were
// one tone that other sound broke, not a tone with a gap.
constexpr double NoSilenceMs = 1;

// Locale-free: the tool runs under the user's locale, whose decimal comma
// would otherwise change the figures' form between runs. A figure that
// rounds to zero has no sign: "-0.0 dB" reads as a fault that is none.
std::string Number(double value, int decimals = 0)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string number(text, result.ptr);
    if (number.front() == '-' && number.find_first_not_of("-0.") == std::string::npos)
        number.erase(0, 1);
    return number;
}

std::string Ms(double value)
{
    return Number(value) + " ms";
}

} // namespace

SendJudge::SendJudge(double streamRate, double toneAmplitude) : streamRate_(streamRate), toneAmplitude_(toneAmplitude)
{
}

void SendJudge::ExpectTone(std::int64_t frames)
{
    // patternEnds_ holds exclusive end indices, so its size is the number of the pattern still
    // open. With one pattern ended at 12, the tone at index 13 gets pattern 1 and indexInPattern
    // 1.
    const std::size_t first = patternEnds_.empty() ? 0 : patternEnds_.back();
    tones_.push_back({written_, written_ + frames, patternEnds_.size(), tones_.size() - first});
    written_ += frames;
}

void SendJudge::ExpectSilence(std::int64_t frames)
{
    written_ += frames;
}

void SendJudge::EndPattern()
{
    // Ending a pattern without new tones creates an empty one, which JudgePatterns passes without
    // consulting the decoder.
    patternEnds_.push_back(tones_.size());
}

void SendJudge::StartRecording(double recordRate, double monitorGain)
{
    recordRate_ = recordRate;
    detector_.emplace(recordRate);
    decoder_.emplace(recordRate);
    band_.emplace(recordRate);
    monitorGain_ = monitorGain;
    toneAmplitude_ *= monitorGain;
    if (toneAmplitude_ < MinJudgedAmplitude) {
        unjudgedCause_ = UncheckedCause::MonitorTooLow;
        unjudged_ = "the output's monitor is at " + Number(std::cbrt(monitorGain) * 100) +
                    " %: too low to judge the tones";
    }
}

void SendJudge::TakeBand(const ToneBand::Window& window)
{
    recentWindows_.push_back(window);
    if (window.amplitude >= StrayAmplitude * monitorGain_ && window.share >= StrayShare)
        strays_.push_back(window);
}

void SendJudge::JudgeStrays(bool final)
{
    const auto edge = static_cast<std::int64_t>(std::llround(StrayEdgeMs * recordRate_ / 1000));
    // A window is decided once the detector has placed every tone that may
    // reach it: past its edge margin and a window more, outside a tone.
    const std::int64_t settled = detector_->Position() - edge - band_->WindowLength();
    while (!fault_ && unjudged_.empty() && !strays_.empty()) {
        const ToneBand::Window& window = strays_.front();
        if (!final && (!offsetMs_ || detector_->InTone() || window.end > settled))
            return;
        const bool nearTone = std::any_of(toneSpans_.begin(), toneSpans_.end(), [&](const auto& span) {
            return window.end > span.first - edge && window.start < span.second + edge;
        });
        // Where a tone was written and is still to be judged, sound at 2000 Hz
        // is that tone's: a part of it the detector lost under other sound is
        // judged as the tone's fault (broken, or a hole), not as a stray.
        bool inWrittenTone = false;
        if (offsetMs_)
            for (std::size_t i = current_; i < tones_.size() && !inWrittenTone; ++i) {
                const double startMs = ExpectedStartMs(i);
                const double endMs = startMs + StreamMs(tones_[i].end - tones_[i].start);
                inWrittenTone = RecordMs(window.end) > startMs - StrayEdgeMs && RecordMs(window.start) < endMs + StrayEdgeMs;
            }
        if (nearTone || inWrittenTone) {
            strayRun_ = 0;
        } else {
            if (strayRun_ > 0 && window.start < strayEnd_) {
                ++strayRun_;
                strayPeak_ = std::max(strayPeak_, window.amplitude);
            } else {
                strayRun_ = 1;
                strayStart_ = window.start;
                strayPeak_ = window.amplitude;
            }
            strayEnd_ = window.end;
        }
        strays_.pop_front();
        if (strayRun_ < StrayWindows)
            continue;
        // Named by the written tone before it, placed by the last offset.
        const double atMs = RecordMs(strayStart_);
        std::string where = "Vor dem ersten Ton";
        if (offsetMs_)
            for (std::size_t i = tones_.size(); i-- > 0;)
                if (StreamMs(tones_[i].end) + *offsetMs_ <= atMs + StrayEdgeMs) {
                    where = "In der Pause nach " + ToneName(tones_[i]);
                    break;
                }
        const std::string level = Number(20 * std::log10(strayPeak_ / monitorGain_), 1) + " dBFS";
        figures_.push_back(where + ": Klang bei 2000 Hz ab " + Ms(atMs) + " der Aufnahme, " + level);
        Fail(where + " erklang ein leiser 2000-Hz-Ton (" + level + ")");
    }
}

double SendJudge::LevelOf(const Heard& heard) const
{
    std::vector<double> inside;
    for (const auto& window : recentWindows_)
        if (window.start >= heard.start && window.end <= heard.end)
            inside.push_back(window.amplitude);
    if (inside.empty())
        return heard.amplitude;
    const auto middle = inside.begin() + static_cast<std::ptrdiff_t>(inside.size() / 2);
    std::nth_element(inside.begin(), middle, inside.end());
    return *middle;
}

void SendJudge::Push(std::span<const float> samples)
{
    if (!detector_ || finished_ || !unjudged_.empty())
        return;
    segments_.clear();
    detector_->Push(samples, segments_);
    windows_.clear();
    band_->Push(samples, windows_);
    for (const auto& window : windows_)
        TakeBand(window);
    for (auto& pattern : decoder_->Push(samples))
        decoded_.push_back(std::move(pattern));
    for (const auto& segment : segments_)
        Take(segment);

    // A tone whose time has passed is judged without waiting for the next.
    while (!fault_ && unjudged_.empty() && offsetMs_ && current_ < tones_.size() && !detector_->InTone()) {
        const Written& tone = tones_[current_];
        const double lengthMs = StreamMs(tone.end - tone.start);
        const double nowMs = RecordMs(detector_->Position());
        const double dueMs = heard_.empty() ? ExpectedStartMs(current_) + lengthMs + GapToleranceMs
                                            : heard_.front().startMs + lengthMs + ToneLengthToleranceMs;
        if (nowMs < dueMs + DetectorLagMs)
            break;
        JudgeCurrent();
    }
    JudgeStrays(false);
    JudgePatterns(false);
}

void SendJudge::Finish()
{
    if (!detector_ || finished_ || startedLate_ || !unjudged_.empty())
        return;
    segments_.clear();
    detector_->Finish(segments_);
    for (auto& pattern : decoder_->Finish())
        decoded_.push_back(std::move(pattern));
    for (const auto& segment : segments_)
        Take(segment);
    while (!fault_ && unjudged_.empty() && current_ < tones_.size())
        JudgeCurrent();
    JudgeStrays(true);
    JudgePatterns(true);
    finished_ = true;
}

double SendJudge::ExpectedStartMs(std::size_t index) const
{
    // Counting from the previous tone's heard end keeps its tolerated length error out of the next
    // expectation: an end at 1203 ms and a written pause of 500 ms give 1703 ms.
    if (index > 0 && confirmed_.size() == index)
        return confirmed_.back().endMs + StreamMs(tones_[index].start - tones_[index - 1].end);
    return StreamMs(tones_[index].start) + offsetMs_.value_or(0);
}

void SendJudge::Take(const ToneDetector::Segment& segment)
{
    if (fault_ || startedLate_ || !unjudged_.empty() || segment.kind != ToneDetector::Segment::Kind::Tone)
        return;
    toneSpans_.emplace_back(segment.start, segment.end);
    const Heard heard{RecordMs(segment.start), RecordMs(segment.end), segment.amplitude, segment.start, segment.end};
    if (tones_.empty()) {
        // Heard before the first tone was even written.
        Fail("Vor dem ersten Ton erklang ein 2000-Hz-Ton von " + Ms(heard.endMs - heard.startMs));
        return;
    }
    if (!offsetMs_) {
        // A tone already sounding when the recording began: its start was
        // not heard, and nothing can be placed against it.
        if (static_cast<double>(segment.start) <= recordRate_ * RecordingStartMs / 1000) {
            startedLate_ = true;
            return;
        }
        offsetMs_ = heard.startMs - StreamMs(tones_.front().start);
    }

    while (current_ < tones_.size()) {
        const Written& tone = tones_[current_];
        const double lengthMs = StreamMs(tone.end - tone.start);
        if (!heard_.empty()) {
            // A part that begins inside the tone's span: the tone had a hole.
            if (heard.startMs < heard_.front().startMs + lengthMs + ToneLengthToleranceMs) {
                heard_.push_back(heard);
                return;
            }
            JudgeCurrent();
            if (fault_ || !unjudged_.empty())
                return;
            continue;
        }
        if (heard.endMs <= ExpectedStartMs(current_) - StrayMarginMs) {
            Fail("In der Pause vor " + ToneName(tone) + " erklang ein 2000-Hz-Ton von " +
                 Ms(heard.endMs - heard.startMs));
            return;
        }
        heard_.push_back(heard);
        return;
    }
    // Past every tone written: in the silence after them, or after the send.
    const double writtenEndMs =
        confirmed_.empty() ? StreamMs(written_) + *offsetMs_
                           : confirmed_.back().endMs + StreamMs(written_ - tones_.back().end);
    if (heard.startMs < writtenEndMs - StrayMarginMs)
        Fail("In der Pause nach " + ToneName(tones_.back()) + " erklang ein 2000-Hz-Ton von " + Ms(heard.endMs - heard.startMs));
}

void SendJudge::JudgeCurrent()
{
    const Written& tone = tones_[current_];
    const std::string name = ToneName(tone);
    const double lengthMs = StreamMs(tone.end - tone.start);
    if (heard_.empty()) {
        figures_.push_back(name + ": nicht gehört (gesendet " + Ms(lengthMs) + ")");
        Fail(name + " wurde nicht gehört");
        return;
    }
    const Heard& first = heard_.front();
    const double heardLengthMs = first.endMs - first.startMs;
    const double levelDb = 20 * std::log10(LevelOf(first) / toneAmplitude_);
    // What the recording lost since the tone before: whatever of it fell
    // into this tone's span or the gap before it was not heard.
    const double lostMs = lostMs_ - lostBeforeCurrent_;
    const bool lost = lostMs >= 1;
    const std::string lostNote = lost ? " (die Aufnahme verlor " + Ms(lostMs) + ")" : "";
    std::string line = name + ": " + Ms(heardLengthMs) + " (gesendet " + Ms(lengthMs) + ")";
    std::optional<double> gapMs;
    const double writtenGapMs = current_ > 0 ? StreamMs(tone.start - tones_[current_ - 1].end) : 0;
    if (tone.indexInPattern > 0 && confirmed_.size() == current_) {
        gapMs = first.startMs - confirmed_.back().endMs;
        line += ", Pause davor " + Ms(*gapMs) + " (gesendet " + Ms(writtenGapMs) + ")";
    }
    line += ", Pegel " + Number(levelDb, 1) + " dB";
    // A hole may have lost part of itself with the recording: it was at
    // least as long as heard.
    const std::string atLeast = lost ? "mindestens " : "";
    for (std::size_t i = 1; i < heard_.size(); ++i) {
        const double silenceMs = heard_[i].startMs - heard_[i - 1].endMs;
        const std::string at = Ms(heard_[i - 1].endMs - first.startMs);
        line += silenceMs < NoSilenceMs ? ", unterbrochen nach " + at
                                        : ", Lücke von " + atLeast + Ms(silenceMs) + " nach " + at;
    }
    figures_.push_back(line + lostNote);

    // Heard shorter by no more than the recording lost meanwhile: what the
    // output played is not known. Silence inside the tone is heard as it
    // was, whatever the recording lost beside it: a hole stays a fault.
    const auto lostCovers = [&](double shortMs, double toleranceMs) {
        return shortMs > toleranceMs && shortMs <= lostMs + toleranceMs;
    };
    const bool hole = heard_.size() > 1;
    const bool gapLost = gapMs && lostCovers(writtenGapMs - *gapMs, GapToleranceMs);
    if (!hole && (gapLost || lostCovers(lengthMs - heardLengthMs, ToneLengthToleranceMs))) {
        unjudgedCause_ = UncheckedCause::RecordingBroke;
        unjudged_ = "the recording lost " + Ms(lostMs) + " around " + ToneName(tone);
        return;
    }
    if (gapMs && !gapLost && std::fabs(*gapMs - writtenGapMs) > GapToleranceMs)
        // A gap too long may be longer still by what the recording lost.
        Fail("Die Pause vor " + name + " war " + (*gapMs > writtenGapMs ? atLeast : std::string()) + Ms(*gapMs) +
             " statt " + Ms(writtenGapMs) + " lang" + lostNote);
    else if (hole && heard_[1].startMs - first.endMs < NoSilenceMs)
        // Split with no silence between the parts: other sound drowned the
        // tone for a moment, and the device may count two tones.
        Fail(name + " wurde nach " + Ms(first.endMs - first.startMs) + " von anderem Klang unterbrochen");
    else if (hole)
        Fail(name + " hatte nach " + Ms(first.endMs - first.startMs) + " eine Lücke von " + atLeast +
             Ms(heard_[1].startMs - first.endMs) + lostNote);
    // The level before the length: under loud noise the edges of a tone
    // that is too loud move by a few ms, its middle figure does not.
    else if (std::fabs(levelDb) > LevelToleranceDb)
        Fail(name + " war " + Number(std::fabs(levelDb), 1) + " dB zu " + (levelDb < 0 ? "leise" : "laut"));
    else if (std::fabs(heardLengthMs - lengthMs) > ToneLengthToleranceMs)
        Fail(name + " war " + Ms(heardLengthMs) + " statt " + Ms(lengthMs) + " lang" + lostNote);
    if (fault_)
        return;
    confirmed_.push_back(first);
    while (!recentWindows_.empty() && recentWindows_.front().start < first.end)
        recentWindows_.pop_front();
    lostBeforeCurrent_ = lostMs_;
    offsetMs_ = first.startMs - StreamMs(tone.start);
    ++confirmedTones_;
    ++current_;
    heard_.clear();
}

void SendJudge::JudgePatterns(bool final)
{
    while (!fault_ && confirmedPatterns_ < patternEnds_.size()) {
        const std::size_t p = confirmedPatterns_;
        const std::size_t first = p == 0 ? 0 : patternEnds_[p - 1];
        const std::size_t last = patternEnds_[p];
        // Patterns are confirmed strictly in order, and one waits here until all its tones have
        // passed JudgeCurrent.
        if (confirmedTones_ < last)
            return;
        const std::optional<SettingGroup> group = GroupOf(p);
        // A pattern whose lead tone matches neither known length has no group and is confirmed on
        // its tones alone.
        if (last > first && group) {
            // The device's reading of it: the listener's decoder on the same sound.
            const double leadMs = confirmed_[first].startMs;
            const DecodedPattern* found = nullptr;
            for (const auto& pattern : decoded_)
                if (std::fabs(pattern.startSeconds * 1000 - leadMs) <= SamePlaceMs)
                    found = &pattern;
            if (!found) {
                // While recording goes on, the decoder may still deliver this pattern, so its
                // absence is a fault only in the final call.
                if (final)
                    Fail("Das Muster der " + GroupCaption(*group) + " wurde nicht als Muster erkannt");
                return;
            }
            // The lead and closing tones are not pulses: 12 tones make 10 pulses.
            const int pulses = static_cast<int>(last - first) - 2;
            std::string reading = std::string(found->whole ? "ganz" : "gebrochen") + ", " +
                                  (found->group ? GroupCaption(*found->group) : std::string("kein Muster")) + ", " +
                                  std::to_string(found->pulseCount) + " Impulse";
            figures_.push_back("Muster der " + GroupCaption(*group) + " gelesen: " + reading);
            for (const auto& anomaly : found->anomalies)
                figures_.push_back("  " + anomaly);
            if (!found->whole || found->group != group || found->pulseCount != pulses) {
                Fail("Das Muster der " + GroupCaption(*group) + " mit " + std::to_string(pulses) +
                     " Impulsen wurde gelesen als: " + reading);
                return;
            }
        }
        ++confirmedPatterns_;
    }
}

std::optional<SettingGroup> SendJudge::GroupOf(std::size_t pattern) const
{
    const std::size_t first = pattern == 0 ? 0 : patternEnds_[pattern - 1];
    // Also called for the open pattern, whose number equals patternEnds_.size(); it may have no
    // tone yet.
    if (first >= tones_.size())
        return std::nullopt;
    const double leadMs = StreamMs(tones_[first].end - tones_[first].start);
    // Rounding to whole milliseconds absorbs the fraction left when a length is stored as a number
    // of frames.
    if (std::lround(leadMs) == AttenuationLeadMs)
        return SettingGroup::Attenuation;
    if (std::lround(leadMs) == DropoutLeadMs)
        return SettingGroup::DropoutTime;
    return std::nullopt;
}

std::string SendJudge::ToneName(const Written& tone) const
{
    std::string name = "Ton " + std::to_string(tone.indexInPattern + 1);
    const std::optional<SettingGroup> group = GroupOf(tone.pattern);
    if (!group)
        return name;
    const bool ended = tone.pattern < patternEnds_.size();
    const std::size_t index = static_cast<std::size_t>(&tone - tones_.data());
    const bool last = ended && index + 1 == patternEnds_[tone.pattern];
    const long lengthMs = std::lround(StreamMs(tone.end - tone.start));
    if (tone.indexInPattern == 0)
        name += " (Leitton)";
    else if (last || (!ended && lengthMs == ClosingMs))
        name += " (Schlusston)";
    else
        name += " (Impuls " + std::to_string(tone.indexInPattern) + ")";
    return name + " der " + GroupCaption(*group);
}

void SendJudge::Fail(std::string summary)
{
    if (fault_)
        return;
    // Later calls change nothing, so the fault keeps the earliest cause and the figures gathered
    // up to then.
    fault_ = SendFault{std::move(summary), figures_};
}
