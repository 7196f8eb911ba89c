#include "app/sequence_worker.h"

#include "guard/close_budget.h"
#include "player/sound_output.h"
#include "tone/sequence_stream.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <exception>

// The window as the sequence sees it from its thread: a status line that
// is shown on the GUI thread, in the order the gate lets the texts through.
class SequenceWorker::Panel final : public ProgrammingPanel {
public:
    Panel(SequenceWorker& worker, std::uint64_t run) : worker_(worker), run_(run) {}

    void ShowStatus(const std::string& utf8Text) override
    {
        {
            std::lock_guard lock(mutex_);
            gate_.Status(utf8Text);
        }
        Release();
    }

    void PatternEnded() override
    {
        {
            std::lock_guard lock(mutex_);
            gate_.PatternEnded();
        }
        worker_.output_.EndPattern();
        Release();
    }

    // The sequence has returned: the check of its last pattern is in.
    void Ended()
    {
        {
            std::lock_guard lock(mutex_);
            gate_.SequenceEnded();
        }
        Release();
    }

    // Shows what the gate lets through now. Posted under the lock, so the
    // texts reach the GUI thread in their order whichever thread releases.
    void Release()
    {
        std::lock_guard lock(mutex_);
        const CheckedOutput& output = worker_.output_;
        SequenceWorker& worker = worker_;
        const std::uint64_t run = run_;
        const auto decided = [&worker, run](std::size_t pattern, PatternCheck check) {
            if (worker.events_.checked)
                worker.Post(run, [&worker, pattern, check] { worker.events_.checked(pattern, check); });
        };
        for (std::string& text :
             gate_.Release([&output](std::size_t pattern) { return output.Pattern(pattern); }, decided))
            worker_.Post(run_, [&worker, text = std::move(text)] { worker.events_.status(text); });
    }

private:
    SequenceWorker& worker_;
    const std::uint64_t run_;
    std::mutex mutex_;
    DoneStatusGate gate_; // guarded by mutex_
};

SequenceWorker::SequenceWorker(QObject& context, SoundOutput& output, double toneAmplitude, Events events)
    : context_(context), output_(output, toneAmplitude), events_(std::move(events))
{
}

SequenceWorker::~SequenceWorker()
{
    Stop();
    // A thread left running uses this object: the program ends without
    // destroying it (main), so this join is reached only once it has ended.
    if (thread_.joinable())
        thread_.join();
}

void SequenceWorker::Start(const PanelState& state)
{
    if (running_)
        return;
    {
        std::lock_guard lock(mutex_);
        sequenceEnded_ = false;
    }
    currentRun_ = ++lastRun_;
    running_ = true;
    thread_ = std::thread(&SequenceWorker::Run, this, state, currentRun_);
}

bool SequenceWorker::Stop()
{
    if (!running_)
        return false;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = sequenceEnded_;
    }
    if (!ended)
        output_.Abort();
    // Nothing of the stopped sequence shows any more.
    currentRun_ = 0;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, SequenceStopWait, [this] { return sequenceEnded_; }))
            return true;
    }
    thread_.join();
    running_ = false;
    return true;
}

void SequenceWorker::Run(PanelState state, std::uint64_t run)
{
    Panel panel(*this, run);
    std::string error;
    std::string details;
    output_.SetProgress([&panel] { panel.Release(); });
    try {
        PlayProgrammingSequence(state, panel, output_);
        panel.Ended();
    } catch (const SendNotHeard& e) {
        error = e.what();
        details = e.Details();
    } catch (const SoundOutputAborted&) {
        // Stopped on purpose: the tool is ending, there is nothing to tell.
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    output_.SetProgress(nullptr);
    {
        std::lock_guard lock(mutex_);
        sequenceEnded_ = true;
    }
    changed_.notify_all();
    Post(run, [this, error, details] {
        thread_.join();
        running_ = false;
        currentRun_ = 0;
        events_.finished(error, details);
    });
}

void SequenceWorker::Post(std::uint64_t run, std::function<void()> call)
{
    QMetaObject::invokeMethod(
        &context_,
        [this, run, call = std::move(call)] {
            if (currentRun_ == run)
                call();
        },
        Qt::QueuedConnection);
}
