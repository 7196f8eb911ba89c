#include "cli/send_command.h"

#include "app/sequence_worker.h"
#include "app/sound_system.h"
#include "cli/exit_status.h"
#include "cli/pattern_sound.h"
#include "cli/send_console.h"
#include "cli/send_report.h"
#include "cli/tool_request.h"
#include "cli/window_send.h"
#include "desktop/single_instance.h"
#include "desktop/termination_signals.h"
#include "guard/output_level_guard.h"
#include "guard/close_budget.h"
#include "keeper/keeper.h"
#include "keeper/kept_outputs.h"
#include "keeper/left_notes.h"
#include "mixer/audio_mixer.h"
#include "mixer/mixer_device.h"
#include "player/sound_output.h"
#include "tone/tone_format.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// How long a send waits for an output to hold before it gives up: a
// server that has just started, or the mend of levels an earlier run left
// out, answers within a second or two; one that has not answered by then is
// not there for this send.
constexpr int OutputWaitMs = 10000;

// How long after the sound's end the window's answer may take: the check's
// verdict comes within a few seconds of the last sample, a window that
// has lost its output finds it again within the send's own deadlines.
constexpr int WindowAnswerMarginMs = 30000;
// A holder found, then gone before it was asked: it was ending; the claim
// is tried again this often.
constexpr int ClaimTries = 3;

std::int64_t SoundMs(const ToolRequest& request)
{
    return static_cast<std::int64_t>(PatternSound(PanelFor(request.attenuation, request.dropout)).size()) * 1000 /
           ToneSampleRate;
}

void Tell(const QString& text)
{
    std::fprintf(stderr, "ondrix: %s\n", qPrintable(text));
}

// The send asked of the user's open window; its answer as this command's
// own result. Nullopt when no tool of the user's holds the socket any more,
// or a signal ended the wait.
std::optional<int> SendThroughWindow(const ToolRequest& request, const SingleInstance& instance)
{
    const SingleInstance::Exchanged answer =
        instance.Exchange(SendRequestKind, SendRequestPayload(request.attenuation, request.dropout),
                          static_cast<int>(SoundMs(request)) + WindowAnswerMarginMs, &TerminationSignals::Received,
                          SendAnswerLimit);
    switch (answer.state) {
    case SingleInstance::Exchanged::State::Nobody:
    case SingleInstance::Exchanged::State::Stopped:
        return std::nullopt;
    case SingleInstance::Exchanged::State::Refused:
        // Another send from the command line holds it: it has no window to ask.
        Tell(CliText::tr("Another Ondrix is running (a window or a send); nothing sent."));
        return exit_status::Busy;
    case SingleInstance::Exchanged::State::Lost:
        Tell(CliText::tr("The Ondrix window ended (or stopped answering) before its send did; how the send ended is not known."));
        return exit_status::WindowEnded;
    case SingleInstance::Exchanged::State::Answered:
        break;
    }
    if (answer.payload == WindowSendingAnswer) {
        Tell(CliText::tr("The Ondrix window is sending already; nothing sent."));
        return exit_status::Busy;
    }
    if (answer.payload == WindowClosedAnswer) {
        Tell(CliText::tr("The Ondrix window was closed while it sent; the tone stopped and the levels are back."));
        return exit_status::WindowEnded;
    }
    const std::optional<SendReport> report = ReportFromJson(answer.payload);
    if (!report) {
        Tell(CliText::tr("The Ondrix window gave an answer that is not a send's result."));
        return exit_status::Failed;
    }
    if (!report->error.empty())
        Tell(QString::fromStdString(report->error + (report->details.empty() ? "" : "\n" + report->details)));
    const QByteArray line = request.json ? QJsonDocument::fromJson(answer.payload).toJson(QJsonDocument::Indented).trimmed()
                                         : QByteArray::fromStdString(ResultLine(*report));
    std::fprintf(stdout, "%s\n", line.constData());
    return ExitStatusOf(*report);
}

class Send final : public QObject {
public:
    Send(const ToolRequest& request, KeeperLink& keeper, const std::vector<std::string>& noteFolders)
        : request_(request),
          sound_(OpenSoundSystem(request.device)),
          reports_(
              sound_.cardMixer, [&keeper](const std::vector<SavedOutput>& outputs) { keeper.Tell(outputs); },
              [&keeper](const std::vector<SavedOutput>& stillOut) { keeper.StandDown(stillOut); }),
          mend_(
              noteFolders, keeper.Id(), OpenKeptOutput,
              [this](const std::vector<SavedOutput>& away) { reports_.Carried(away); },
              [](const std::string& text) { std::fprintf(stderr, "ondrix: %s\n", text.c_str()); }),
          mixer_(mend_.HoldBack(sound_.openMixer(0))),
          guard_(mixer_),
          console_(SoundMs(request)),
          worker_(*this, *sound_.output, HeldToneAmplitude(HeldLevel),
                  SequenceWorker::Events{[this](const std::string& text) { console_.Status(text); },
                                         [this](const std::string& error, const std::string& details) {
                                             Finished(error, details);
                                         },
                                         [this](std::size_t index, PatternCheck check) {
                                             if (index < report_.patterns.size())
                                                 report_.patterns[index].check = check;
                                         }})
    {
        if (request.attenuation.ticked)
            report_.patterns.push_back({"attenuation", StepName(StepGroup::Attenuation, request.attenuation.steps)});
        if (request.dropout.ticked)
            report_.patterns.push_back({"dropout", StepName(StepGroup::Dropout, request.dropout.steps)});

        guard_.Watch([this] { QMetaObject::invokeMethod(this, [this] { Check(); }, Qt::QueuedConnection); });
        guard_.SetSavedHandler([this](const std::vector<SavedOutput>& outputs) {
            reports_.Held(outputs);
            if (!outputs.empty() && report_.output.empty())
                report_.output = outputs.back().output;
        });
        timer_.setSingleShot(false);
        connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
        outputWait_.setSingleShot(true);
        connect(&outputWait_, &QTimer::timeout, this, [this] {
            report_.noOutput = true;
            End();
        });
    }

    void Begin()
    {
        guard_.Start();
        FollowTriggers();
        outputWait_.start(OutputWaitMs);
        StartWhenHeld();
    }

    void Stop(int signalNumber)
    {
        if (ended_)
            return;
        report_.signal = signalNumber;
        // The tone stops now; nothing of the stopped sequence shows.
        worker_.Stop();
        End();
    }

    int Status() const { return ExitStatusOf(report_); }

private:
    void Check()
    {
        if (ended_)
            return;
        guard_.Check();
        FollowTriggers();
        StartWhenHeld();
    }

    // The sequence starts once the output is held, so its first sample
    // plays at the held level.
    void StartWhenHeld()
    {
        if (started_ || report_.output.empty())
            return;
        started_ = true;
        outputWait_.stop();
        worker_.Start(PanelFor(request_.attenuation, request_.dropout));
    }

    // What wakes the guard, as in the window: its tick and the mixer's
    // descriptors.
    void FollowTriggers()
    {
        const CheckTriggers triggers = guard_.Triggers();
        if (triggers_ == triggers)
            return;
        triggers_ = triggers;
        if (triggers.interval)
            timer_.start(static_cast<int>(triggers.interval->count()));
        else
            timer_.stop();
        notifiers_.clear();
        for (int descriptor : triggers.descriptors) {
            auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
            connect(notifier.get(), &QSocketNotifier::activated, this, [this] { Check(); });
            notifiers_.push_back(std::move(notifier));
        }
    }

    void Finished(const std::string& error, const std::string& details)
    {
        report_.error = error;
        report_.details = details;
        report_.heard = worker_.HeardPatterns();
        report_.uncheckedReason = worker_.UncheckedReason();
        report_.uncheckedCause = worker_.WhyUnchecked();
        End();
    }

    // The levels back, the keeper told, the result out; then the loop ends.
    void End()
    {
        if (ended_)
            return;
        ended_ = true;
        timer_.stop();
        outputWait_.stop();
        for (auto& notifier : notifiers_)
            notifier->setEnabled(false);
        bool restored = false;
        try {
            restored = guard_.Restore();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ondrix: %s\n", qPrintable(CliText::tr("the levels could not be put back: %1").arg(error.what())));
        }
        if (restored)
            reports_.StandDown(guard_.Unrestored());
        if (!report_.error.empty())
            console_.Error("ondrix: " + report_.error + (report_.details.empty() ? "" : "\n" + report_.details));
        if (request_.json) {
            console_.Line(ReportJson(report_).trimmed().toStdString());
        } else {
            console_.Line(ResultLine(report_));
        }
        QCoreApplication::exit(Status());
    }

    const ToolRequest& request_;
    SoundSystem sound_;
    KeeperReports reports_;
    LeftNotesMend mend_;
    TAudioMixer mixer_;
    OutputLevelGuard guard_;
    SendConsole console_;
    SequenceWorker worker_;
    QTimer timer_;
    QTimer outputWait_;
    std::optional<CheckTriggers> triggers_;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    SendReport report_;
    bool started_ = false;
    bool ended_ = false;
};

} // namespace

int RunSend(const ToolRequest& request, KeeperLink& keeper, const std::vector<std::string>& noteFolders)
{
    // In place before the levels are first touched.
    // A send the watch has to end still says it was ended by the signal.
    TerminationSignals termination(SignalEndWait, TerminationSignals::ForcedEnd::SignalStatus);

    // One Ondrix per user holds the output: a window open, or another send.
    // An open window is asked to send; it holds the output, and this
    // process touches nothing.
    auto instance = std::make_unique<SingleInstance>(SingleInstance::UserFolder());
    int stoppedBy = 0;
    QObject::connect(&termination, &TerminationSignals::received, [&stoppedBy](int n) { stoppedBy = n; });
    for (int tries = 1;; ++tries) {
        if (instance->TakeQuietly())
            break;
        if (!request.device.empty()) {
            Tell(CliText::tr("Another Ondrix is running (a window or a send); nothing sent. "
                             "A window sends on its own output only: without --device it sends there."));
            return exit_status::Busy;
        }
        Tell(CliText::tr("An Ondrix is running: asking its window to send; the result comes when the send is done."));
        const std::optional<int> status = SendThroughWindow(request, *instance);
        if (TerminationSignals::Received()) {
            // Told to stop while the window sends: this command goes, the
            // window's send goes on there.
            QCoreApplication::processEvents();
            Tell(CliText::tr("Stopped waiting for the window; its send goes on there."));
            return exit_status::SignalBase + (stoppedBy ? stoppedBy : SIGTERM);
        }
        if (status)
            return *status;
        if (tries == ClaimTries) {
            Tell(CliText::tr("Another Ondrix is running (a window or a send); nothing sent."));
            return exit_status::Busy;
        }
    }
    instance->SetSending(true);

    auto send = std::make_unique<Send>(request, keeper, noteFolders);
    QObject::connect(&termination, &TerminationSignals::received, send.get(), [&send](int n) { send->Stop(n); });
    QTimer::singleShot(0, send.get(), [&send] { send->Begin(); });
    const int status = QCoreApplication::exec();
    // A sequence thread that did not end when stopped, or a mend still
    // waiting for a server, uses what would be destroyed now: the levels
    // are back or with the keeper, so the program ends here.
    // The lock and the socket go first, so the next start finds none.
    instance.reset();
    std::fflush(nullptr);
    std::_Exit(status);
}
