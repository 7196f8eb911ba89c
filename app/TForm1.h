#pragma once

#include "desktop/activation.h"
#include "app/form_parts.h"
#include "app/sequence_worker.h"
#include "guard/output_level_guard.h"
#include "mixer/audio_mixer.h"
#include "tone/programming_sequence.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FormStyle;
class QCloseEvent;
class QMoveEvent;
class QSocketNotifier;
class QTimer;

namespace Ui {
class TForm1;
}

// The tool's one window. Its handlers keep the names of the control and the
// event they serve; their bodies call into the tone, guard and mixer modules.
class TForm1 final : public QWidget {
public:
    // What the close event may do with the close: only hiding is used.
    enum class CloseAction { None, Hide };

    explicit TForm1(FormParts parts, QWidget* parent = nullptr);
    ~TForm1() override;

    const Ui::TForm1& Controls() const { return *ui_; }
    TAudioMixer& AudioMixer1() { return *audioMixer1_; }
    QTimer& Timer1() { return *timer1_; }
    const OutputLevelGuard& Guard() const { return guard_; }
    // A sequence started by "senden" is playing; the window acts on no
    // input meanwhile.
    bool SequenceRunning() const { return worker_->Running(); }
    // From "senden" until the sequence has ended: the pointer is busy and
    // the window takes no input.
    bool Busy() const { return busy_; }

    // Brings the window to the front and gives it the focus, as a second
    // start of the tool asks, with the tokens its launcher gave it. Where
    // the desktop refuses the focus, the window demands attention instead.
    void BringToFront(const Activation& activation = {});

    // For a program that ends without the close event (its display went
    // away): stops the sequence and puts the levels back, once.
    void ShutDown();
    // After the close: whether the sound server confirmed every level put
    // back in time. Only then may nobody else put them back after the tool.
    bool LevelsRestored() const { return levelsRestored_; }

    // A send asked from outside the window (`ondrix send`): the groups'
    // boxes and steps are set to `state` as a user would set them, and
    // "senden" is clicked. False, and nothing changed, while the window is
    // busy sending or closed.
    bool SendAsked(const PanelState& state);
    // What a send of "senden" came to, for whoever asked for it.
    struct SendEnd {
        bool closed = false;               // the window was closed mid-send: nothing more was checked
        std::string error;                 // as the sequence's `finished` tells it
        std::string details;
        std::vector<DecodedPattern> heard; // what the output's monitor heard
        std::string uncheckedReason;       // why no check could be made, if none could
        std::optional<UncheckedCause> uncheckedCause; // and its kind
        static SendEnd Closed()
        {
            SendEnd end;
            end.closed = true;
            return end;
        }
    };
    struct SendWatch {
        std::function<void(std::size_t index, PatternCheck check)> checked;
        std::function<void(const SendEnd& end)> ended;
    };
    // Told of every send the window makes from now on.
    void WatchSends(SendWatch watch) { sendWatch_ = std::move(watch); }
    // The output the window holds, as the mixer names it; empty while none.
    const std::string& HeldOutput() const { return heldOutput_; }

    void Button1Click();
    void Button2Click();
    void Timer1Timer();
    void FormCreate();
    void FormClose(CloseAction& action);
    void Daempfung1Click();
    void Daempfung2Click();
    void Daempfung3Click();
    void Daempfung4Click();
    void Daempfung5Click();
    void Daempfung6Click();
    void Daempfung7Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowStatus(const std::string& utf8Text);

    PanelState ReadPanel() const;
    void SequenceEnded(const std::string& error, const std::string& details);
    // Busy: the pointer says so, and input to the window is dropped.
    void SetBusy(bool busy);
    void ReportError(const std::string& text, const std::string& details = {});
    // The guard's check, on the GUI thread, and then whatever the guard now
    // needs to be woken by: its tick and the mixer's descriptors.
    void RunCheck();
    void FollowTriggers();
    void DropNotifiers();
    // After the close: no tick, report or descriptor checks again.
    void StopChecks();

    // Runs a handler as the default error handler would: an error that
    // escapes it is shown in the error box, and the program goes on.
    bool Guarded(const std::function<void()>& handler);
    void MarkRange(bool dataIn);
    // Moves the frame to `wanted` where it lies wholly on one monitor
    // there, else inside the primary monitor.
    void PlaceOnScreen(QPoint wanted);
    void ConnectHandlers();
    // FormClose as every close runs it: an error is reported on stderr and
    // the close goes on.
    void RunFormClose();

    FormParts parts_;
    std::unique_ptr<Ui::TForm1> ui_;
    std::unique_ptr<TAudioMixer> audioMixer1_;
    QTimer* timer1_ = nullptr;
    std::optional<CheckTriggers> triggers_; // what timer1_ and notifiers_ follow
    std::vector<QSocketNotifier*> notifiers_;
    FormStyle* formStyle_ = nullptr;
    OutputLevelGuard guard_;
    std::unique_ptr<SequenceWorker> worker_;
    bool busy_ = false;
    bool closed_ = false;
    bool levelsRestored_ = false;
    bool showingError_ = false;
    bool placedInFrame_ = false;
    SendWatch sendWatch_;
    // Why the pattern whose check just came in was not checked, for the
    // status text that ends it; empty when it was checked.
    QString uncheckedNote_;
    std::string heldOutput_;
};

// What a screen reader is told of the range labels once a step is chosen:
// the one in red is marked.
inline constexpr const char* RangeMarkedDescription = "markiert";
inline constexpr const char* RangeUnmarkedDescription = "nicht markiert";

// The program's one main window, set as soon as its construction begins.
extern TForm1* Form1;
