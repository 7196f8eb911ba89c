#pragma once

#include "check/checked_output.h"
#include "check/done_status_gate.h"
#include "tone/programming_sequence.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QObject;
class SoundOutput;

// What the status line says once an error has ended a send: nothing is
// being sent any more.
inline constexpr const char* AbortedStatus = "abgebrochen – es wird nichts gesendet";

// Runs one programming sequence at a time on a thread of its own, so that
// the window goes on serving its events (paints, ticks, the desktop's
// checks) while the tones play. Whatever the sequence shows reaches the GUI
// thread queued, in the order it was shown. Every send is checked at the
// output (CheckedOutput), and what the status line says of a pattern's
// end follows its check (DoneStatusGate).
class SequenceWorker {
public:
    // Called on the GUI thread, through `context`'s event queue.
    struct Events {
        std::function<void(const std::string& text)> status;
        // The sequence has ended: `error` holds the text of the error that
        // ended it, empty when it ran to its end; `details` its figures.
        std::function<void(const std::string& error, const std::string& details)> finished;
        // Optional: the check of pattern `index` (from 0) is in, before the
        // status that ends it shows.
        std::function<void(std::size_t index, PatternCheck check)> checked = {};
    };

    // `toneAmplitude`: the peak a tone should reach at the output's monitor.
    SequenceWorker(QObject& context, SoundOutput& output, double toneAmplitude, Events events);
    ~SequenceWorker();
    SequenceWorker(const SequenceWorker&) = delete;
    SequenceWorker& operator=(const SequenceWorker&) = delete;

    // True from Start until `finished` has been called or Stop has seen the
    // thread end.
    bool Running() const { return running_; }

    // Starts a sequence over `state`; nothing when one runs already.
    void Start(const PanelState& state);

    // Ends a running sequence at once: the output is aborted, and the call
    // returns once the thread has ended, or after SequenceStopWait (its
    // part of the close budget) at the latest; a thread that has not ended
    // by then is left running (Running stays true) and nothing of it shows.
    // `finished` is not called for it. True when a sequence was running.
    bool Stop();

    // What the output's monitor heard of the last send, pattern by pattern,
    // as the device would decode it; empty where nothing was heard.
    std::vector<DecodedPattern> HeardPatterns() const { return output_.HeardPatterns(); }
    // Why the send's check could not be made; empty when it could.
    std::string UncheckedReason() const { return output_.UncheckedReason(); }
    std::optional<UncheckedCause> WhyUnchecked() const { return output_.WhyUnchecked(); }

private:
    class Panel;

    void Run(PanelState state, std::uint64_t run);
    // Queues `call` to the GUI thread; it runs only while run `run` is the
    // current one.
    void Post(std::uint64_t run, std::function<void()> call);

    QObject& context_;
    CheckedOutput output_;
    Events events_;
    std::thread thread_;
    bool running_ = false;         // GUI thread only
    std::uint64_t currentRun_ = 0; // GUI thread only; 0 while none runs
    std::uint64_t lastRun_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool sequenceEnded_ = false; // guarded by mutex_
};
