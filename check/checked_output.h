#pragma once

#include "check/done_status_gate.h"
#include "check/unchecked_cause.h"
#include "listener/pattern_decoder.h"
#include "player/sound_output.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A send that the output's monitor did not hear as written. The text says
// so for the user; the details hold the figures.
class SendNotHeard : public SoundOutputError {
public:
    SendNotHeard(const std::string& text, std::string details)
        : SoundOutputError(text), details_(std::move(details))
    {
    }
    const std::string& Details() const { return details_; }

private:
    std::string details_;
};

// The peak a tone of the tool reaches at an output's monitor when the
// stream and the output are both held at `level` (the server's volume
// units, 65536 full): the tone image's peak through two cubic volumes.
double HeldToneAmplitude(std::uint32_t level);

// A sound output whose every stream is checked while it plays: the monitor
// of the output the stream plays on is recorded on a thread of its own and
// judged against what was written (SendJudge). A stream whose sound was
// not heard as written fails, at the next write or at Finish, with
// SendNotHeard; its Finish returns only once the last tone has been heard
// and judged, or the check has given up. Where no check can be made the
// stream plays on as it would unchecked.
class CheckedOutput final : public SoundOutput {
public:
    // `toneAmplitude`: the peak a tone should reach at the monitor.
    CheckedOutput(SoundOutput& output, double toneAmplitude);
    ~CheckedOutput() override;

    std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) override;
    void Abort() override;

    // Called, from any thread, whenever the check of the stream open now
    // moves on. Set it before the stream opens.
    void SetProgress(std::function<void()> progress);
    // The tones written so far on the stream open now end a pattern.
    void EndPattern();
    // Pattern `index` (from 0) of the stream opened last.
    PatternCheck Pattern(std::size_t index) const;
    // What the monitor heard of the stream opened last, as the device would
    // decode it, pattern by pattern.
    std::vector<DecodedPattern> HeardPatterns() const;
    // Why the stream opened last is not checked, as the technician's text
    // and by what it means to the user; empty and none while it is checked.
    std::string UncheckedReason() const;
    std::optional<UncheckedCause> WhyUnchecked() const;

    struct Check;

private:
    std::shared_ptr<Check> Current() const;

    SoundOutput& output_;
    const double toneAmplitude_;
    std::atomic<bool> aborted_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<Check> current_; // guarded by mutex_
    std::function<void()> progress_;
};
