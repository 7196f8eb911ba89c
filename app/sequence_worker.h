#pragma once

#include "check/checked_output.h"
#include "tone/programming_sequence.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QObject;
class SoundOutput;

// What the status line says once a pattern has ended: "fertig", and
// whether the output's monitor heard it whole.
inline constexpr const char* CheckedDoneStatus = "fertig – am Ausgang geprüft";
inline constexpr const char* UncheckedDoneStatus = "fertig – nicht geprüft";
// And once an error has ended it: nothing is being sent any more.
inline constexpr const char* AbortedStatus = "abgebrochen – es wird nichts gesendet";

// The window's state at the click: what a sequence reads. Nothing can
// change it while the sequence runs, since the window acts on no input.
struct PanelState {
    bool attenuationTicked = false;
    bool dropoutTicked = false;
    StepSelection attenuationSteps{};
    StepSelection dropoutSteps{};
};

// Runs one programming sequence at a time on a thread of its own, so that
// the window goes on serving its events (paints, ticks, the desktop's
// checks) while the tones play. Whatever the sequence shows reaches the GUI
// thread queued, in the order it was shown. Every send is checked at the
// output (CheckedOutput): a pattern's "fertig", and all that follows it,
// waits until the pattern has been heard whole, and never shows when it
// was not.
class SequenceWorker {
public:
    // Called on the GUI thread, through `context`'s event queue.
    struct Events {
        std::function<void(const std::string& text)> status;
        // A modal box; the sequence goes on once it returns.
        std::function<void(const std::string& text)> refusal;
        // The sequence has ended: `error` holds the text of the error that
        // ended it, empty when it ran to its end; `details` its figures.
        std::function<void(const std::string& error, const std::string& details)> finished;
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
    // returns once the thread has ended, or after StopWait at the latest; a
    // thread that has not ended by then is left running (Running stays
    // true) and nothing of it shows. `finished` is not called for it. True
    // when a sequence was running.
    bool Stop();

private:
    class Panel;
    class Refusals;

    void Run(PanelState state, std::uint64_t run);
    // Queues `call` to the GUI thread; it runs only while run `run` is the
    // current one.
    void Post(std::uint64_t run, std::function<void()> call);
    // Shows a refusal on the GUI thread and waits until it is closed or the
    // sequence is stopped.
    void ShowRefusal(std::uint64_t run, const std::string& text);

    QObject& context_;
    CheckedOutput output_;
    Events events_;
    std::thread thread_;
    bool running_ = false;         // GUI thread only
    std::uint64_t currentRun_ = 0; // GUI thread only; 0 while none runs
    std::uint64_t lastRun_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;      // guarded by mutex_
    bool sequenceEnded_ = false; // guarded by mutex_
    std::uint64_t refusalsClosed_ = 0; // guarded by mutex_
};
