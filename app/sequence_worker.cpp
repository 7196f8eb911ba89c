#include "app/sequence_worker.h"

#include "player/sound_output.h"
#include "tone/message_box.h"
#include "tone/sequence_stream.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <deque>
#include <exception>

namespace {

// How long a close waits for the sequence's thread once its output was
// aborted. Every wait of the outputs wakes on the abort, and the thread
// ends within milliseconds; should one not, the close still ends the tool
// within its 1.5 s, of which the restore may take 800 ms.
constexpr auto StopWait = std::chrono::milliseconds(500);

} // namespace

// The window as the sequence sees it from its thread: the state at the
// click, and a status line that is shown on the GUI thread.
class SequenceWorker::Panel final : public ProgrammingPanel {
public:
    Panel(SequenceWorker& worker, const PanelState& state, std::uint64_t run)
        : worker_(worker), state_(state), run_(run)
    {
    }

    bool AttenuationTicked() const override { return state_.attenuationTicked; }
    bool DropoutTicked() const override { return state_.dropoutTicked; }
    StepSelection AttenuationSteps() const override { return state_.attenuationSteps; }
    StepSelection DropoutSteps() const override { return state_.dropoutSteps; }

    void ShowStatus(const std::string& utf8Text) override
    {
        const bool done = utf8Text == DoneStatus;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back({utf8Text, done ? patternsEnded_++ : NoPattern});
        }
        if (done)
            worker_.output_.EndPattern();
        Release();
    }

    // The sequence has returned: the check of its last pattern is in.
    void Ended()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        Release();
    }

    // Shows, in order, the texts whose patterns' checks are in. A failed
    // pattern shows nothing more: its error ends the sequence.
    void Release()
    {
        std::lock_guard lock(mutex_);
        while (!pending_.empty()) {
            const Status& status = pending_.front();
            std::string text = status.text;
            if (status.pattern != NoPattern) {
                const PatternCheck check = worker_.output_.Pattern(status.pattern);
                switch (check) {
                case PatternCheck::Pending:
                    return;
                case PatternCheck::Failed:
                    Checked(status.pattern, check);
                    pending_.clear();
                    return;
                case PatternCheck::Heard:
                    text = CheckedDoneStatus;
                    break;
                case PatternCheck::Unchecked:
                    // Nothing tells when the output has played it: "fertig"
                    // waits until the sequence has gone past it, so no error
                    // of the output can follow it.
                    if (pending_.size() == 1 && !ended_)
                        return;
                    text = UncheckedDoneStatus;
                    break;
                }
                Checked(status.pattern, check);
            }
            pending_.pop_front();
            SequenceWorker& worker = worker_;
            worker_.Post(run_, [&worker, text] { worker.events_.status(text); });
        }
    }

private:
    void Checked(std::size_t pattern, PatternCheck check)
    {
        SequenceWorker& worker = worker_;
        if (worker_.events_.checked)
            worker_.Post(run_, [&worker, pattern, check] { worker.events_.checked(pattern, check); });
    }

    static constexpr std::size_t NoPattern = static_cast<std::size_t>(-1);
    struct Status {
        std::string text;
        std::size_t pattern; // the pattern a "fertig" ends, or NoPattern
    };

    SequenceWorker& worker_;
    const PanelState state_;
    const std::uint64_t run_;
    std::mutex mutex_;
    std::deque<Status> pending_; // guarded by mutex_
    std::size_t patternsEnded_ = 0; // guarded by mutex_
    bool ended_ = false; // guarded by mutex_
};

class SequenceWorker::Refusals final : public MessageBox {
public:
    Refusals(SequenceWorker& worker, std::uint64_t run) : worker_(worker), run_(run) {}
    void Show(const std::string& text) override { worker_.ShowRefusal(run_, text); }

private:
    SequenceWorker& worker_;
    const std::uint64_t run_;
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
        stopping_ = false;
        sequenceEnded_ = false;
        refusalsClosed_ = 0;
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
        stopping_ = true;
        ended = sequenceEnded_;
    }
    changed_.notify_all();
    if (!ended)
        output_.Abort();
    // Nothing of the stopped sequence shows any more.
    currentRun_ = 0;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, StopWait, [this] { return sequenceEnded_; }))
            return true;
    }
    thread_.join();
    running_ = false;
    return true;
}

void SequenceWorker::Run(PanelState state, std::uint64_t run)
{
    Panel panel(*this, state, run);
    Refusals refusals(*this, run);
    std::string error;
    std::string details;
    output_.SetProgress([&panel] { panel.Release(); });
    try {
        PlayProgrammingSequence(panel, output_, refusals);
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

void SequenceWorker::ShowRefusal(std::uint64_t run, const std::string& text)
{
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(mutex_);
        asked = refusalsClosed_ + 1;
    }
    Post(run, [this, text] {
        events_.refusal(text);
        {
            std::lock_guard lock(mutex_);
            ++refusalsClosed_;
        }
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return refusalsClosed_ >= asked || stopping_; });
    if (refusalsClosed_ < asked)
        throw SoundOutputAborted();
}
