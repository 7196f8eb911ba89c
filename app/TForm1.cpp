#include "app/TForm1.h"

#include "app/form_style.h"
#include "desktop/window_place.h"
#include "desktop/window_manager.h"
#include "tone/message_box.h"
#include "ui_TForm1.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>
#include <QTimer>

#include <array>
#include <cstdio>
#include <exception>

TForm1* Form1 = nullptr;

namespace {

constexpr int FocusGrantMs = 1000;
// Where the window's frame opens, wherever it lies wholly on one monitor.
constexpr QPoint FormPlace(414, 207);
const QColor RangeMarked(255, 0, 0);
const QColor RangeUnmarkedOnLight(0, 0, 0);

QFont FormFont(int pixelSize, bool bold)
{
    // The layout was drawn for an 8-point sans serif at 96 dpi; Liberation
    // Sans has the closest metrics of the fonts a Debian desktop carries.
    // Without it, the fonts of the same metrics follow (Qt would otherwise
    // take its default sans, DejaVu Sans, which is wider and cuts captions).
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Nimbus Sans L"), QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void SetTextColour(QWidget* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// What a user does to a window with the mouse, the keys or a pen.
bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// The steps of a group in its tab order: Qt's focus chain through it.
std::vector<QRadioButton*> StepsInTabOrder(QGroupBox& group)
{
    const QList<QRadioButton*> steps = group.findChildren<QRadioButton*>();
    std::vector<QRadioButton*> ordered;
    QWidget* first = group.nextInFocusChain();
    for (QWidget* w = first; ordered.size() < static_cast<std::size_t>(steps.size()); w = w->nextInFocusChain()) {
        if (auto* step = qobject_cast<QRadioButton*>(w); step && steps.contains(step))
            ordered.push_back(step);
        if (w->nextInFocusChain() == first)
            break;
    }
    return ordered;
}

void FollowTabStop(QGroupBox& group)
{
    const std::vector<QRadioButton*> steps = StepsInTabOrder(group);
    QRadioButton* stop = steps.empty() ? nullptr : steps.front();
    for (QRadioButton* step : steps)
        if (step->isChecked())
            stop = step;
    for (QRadioButton* step : steps)
        step->setFocusPolicy(step == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

// The window for assistive technology: a frame that says it is busy while
// a pattern goes out.
class FormAccessible final : public QAccessibleWidget {
public:
    explicit FormAccessible(TForm1& form) : QAccessibleWidget(&form, QAccessible::Window), form_(form) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = form_.Busy();
        return state;
    }

private:
    TForm1& form_;
};

// The status line is a status bar to a screen reader. A reader says a
// status bar's text when asked, not when it changes; each new text is
// therefore also shown as a notification inside the status bar, which
// readers speak as it appears.
class StatusLineAccessible final : public QAccessibleWidget {
public:
    StatusLineAccessible(QLabel& label, QObject& announcement)
        : QAccessibleWidget(&label, QAccessible::StatusBar), label_(label), announcement_(announcement)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? label_.text() : QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(&announcement_) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == &announcement_ ? 0 : -1;
    }

private:
    QLabel& label_;
    QObject& announcement_;
};

class AnnouncementAccessible final : public QAccessibleObject {
public:
    AnnouncementAccessible(QObject& announcement, QLabel& label) : QAccessibleObject(&announcement), label_(label) {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(&label_); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QWindow* window() const override { return label_.window()->windowHandle(); }
    // The text, and why a send was not checked where the status line says
    // so: the reader says both as the text appears.
    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name)
            return QString();
        const QString note = label_.accessibleDescription();
        return note.isEmpty() ? label_.text() : label_.text() + QStringLiteral(". ") + note;
    }
    QRect rect() const override { return QRect(label_.mapToGlobal(QPoint(0, 0)), label_.size()); }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !label_.isVisible();
        return state;
    }

private:
    QLabel& label_;
};

constexpr const char* AnnouncementName = "Label1Announcement";

// Each group's steps as the panel counts them, its first step first.
std::array<QRadioButton*, StepsPerGroup> AttenuationSteps(const Ui::TForm1& ui)
{
    return {ui.Daempfung1, ui.Daempfung2, ui.Daempfung3, ui.Daempfung4, ui.Daempfung5, ui.Daempfung6, ui.Daempfung7};
}
std::array<QRadioButton*, StepsPerGroup> DropoutSteps(const Ui::TForm1& ui)
{
    return {ui.Abfallzeit1, ui.Abfallzeit2, ui.Abfallzeit3, ui.Abfallzeit4, ui.Abfallzeit5, ui.Abfallzeit6,
            ui.Abfallzeit7};
}

QAccessibleInterface* FormAccessibility(const QString& /*className*/, QObject* object)
{
    if (auto* form = dynamic_cast<TForm1*>(object))
        return new FormAccessible(*form);
    auto* label = qobject_cast<QLabel*>(object);
    if (label && label->objectName() == QStringLiteral("Label1") && dynamic_cast<TForm1*>(label->parentWidget())) {
        if (auto* announcement = label->findChild<QObject*>(AnnouncementName, Qt::FindDirectChildrenOnly))
            return new StatusLineAccessible(*label, *announcement);
    }
    if (object && object->objectName() == QLatin1String(AnnouncementName)) {
        if (auto* owner = qobject_cast<QLabel*>(object->parent()))
            return new AnnouncementAccessible(*object, *owner);
    }
    return nullptr;
}

} // namespace

TForm1::TForm1(FormParts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      // Form1 names this window before any part of it is built.
      ui_((Form1 = this, std::make_unique<Ui::TForm1>())),
      // The mixer component opens its device while the window is loaded, so
      // that the creation event finds it open.
      audioMixer1_(std::make_unique<TAudioMixer>(parts_.openMixer ? parts_.openMixer(0) : nullptr)),
      guard_(*audioMixer1_)
{
    static const bool accessibilityInstalled = (QAccessible::installFactory(FormAccessibility), true);
    (void)accessibilityInstalled;
    setFont(FormFont(11, false));
    ui_->setupUi(this);
    // What a screen reader is told of the window and the status line: the
    // interfaces Qt made for them while they were built, before they were
    // what they are now, are dropped, so that the next ones are this
    // window's.
    auto* announcement = new QObject(ui_->Label1);
    announcement->setObjectName(QLatin1String(AnnouncementName));
    for (QObject* object : {static_cast<QObject*>(this), static_cast<QObject*>(ui_->Label1)})
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    ui_->Label2->setFont(FormFont(13, true));
    ui_->Label3->setFont(FormFont(13, true));
    // Labels fit themselves to their text, keeping their left edge.
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3})
        label->adjustSize();

    // The window opens where it was placed, and can be maximised and
    // restored; the border does not resize it, and it never shrinks below
    // its controls. Maximised, the controls keep their places.
    resize(418, 183);
    setMinimumSize(418, 183);
    PlaceOnScreen(FormPlace);
    KeepBorderFromResizing(*this);

    formStyle_ = new FormStyle;
    formStyle_->setParent(this);
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setStyle(formStyle_);

    // A group is one tab stop: its selected step, or while none is
    // selected its first step, so that the keys reach every step from a
    // fresh start. The arrow keys move within the group.
    for (QGroupBox* group : {ui_->GroupBox1, ui_->GroupBox2}) {
        FollowTabStop(*group);
        for (QRadioButton* step : group->findChildren<QRadioButton*>())
            connect(step, &QRadioButton::toggled, group, [group] { FollowTabStop(*group); });
    }

    // Enter and Return click the focused push button, as Space does.
    ui_->Button1->installEventFilter(this);
    ui_->Button2->installEventFilter(this);

    worker_ = std::make_unique<SequenceWorker>(
        *this, parts_.output, HeldToneAmplitude(HeldLevel),
        SequenceWorker::Events{[this](const std::string& text) { ShowStatus(text); },
                               [this](const std::string& error, const std::string& details) {
                                   SequenceEnded(error, details);
                               },
                               [this](std::size_t index, PatternCheck check) {
                                   if (check == PatternCheck::Unchecked)
                                       uncheckedNote_ = QString::fromUtf8(UncheckedCauseText(
                                           worker_->WhyUnchecked().value_or(UncheckedCause::NoRecording)));
                                   if (sendWatch_.checked)
                                       sendWatch_.checked(index, check);
                               }});

    timer1_ = new QTimer(this);
    ConnectHandlers();
    // The guard's reports come from the mixer's own thread; each is
    // answered by one check queued to the GUI thread.
    guard_.Watch([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!closed_)
                    RunCheck();
            },
            Qt::QueuedConnection);
    });

    guard_.SetSavedHandler([this](const std::vector<SavedOutput>& outputs) {
        if (!outputs.empty())
            heldOutput_ = outputs.back().output;
        if (parts_.levelsSaved)
            parts_.levelsSaved(outputs);
    });
    Guarded([this] { FormCreate(); });
    // The tick starts after the creation event, at what the guard needs.
    FollowTriggers();
    ui_->Button1->setFocus();
}

TForm1::~TForm1()
{
    worker_->Stop();
    SetBusy(false);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::ConnectHandlers()
{
    connect(ui_->Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(ui_->Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    connect(timer1_, &QTimer::timeout, this, [this] { RunCheck(); });

    // A step's click event fires when it becomes selected, not when the
    // selected step is clicked again.
    const std::pair<QRadioButton*, void (TForm1::*)()> steps[] = {
        {ui_->Daempfung1, &TForm1::Daempfung1Click}, {ui_->Daempfung2, &TForm1::Daempfung2Click},
        {ui_->Daempfung3, &TForm1::Daempfung3Click}, {ui_->Daempfung4, &TForm1::Daempfung4Click},
        {ui_->Daempfung5, &TForm1::Daempfung5Click}, {ui_->Daempfung6, &TForm1::Daempfung6Click},
        {ui_->Daempfung7, &TForm1::Daempfung7Click},
    };
    for (const auto& step : steps) {
        const auto handler = step.second;
        connect(step.first, &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on)
                Guarded([this, handler] { (this->*handler)(); });
        });
    }
}

void TForm1::RunCheck()
{
    Guarded([this] { Timer1Timer(); });
    FollowTriggers();
}

void TForm1::FollowTriggers()
{
    if (closed_)
        return;
    const CheckTriggers triggers = guard_.Triggers();
    if (triggers_ == triggers)
        return;
    triggers_ = triggers;
    if (triggers.interval) {
        timer1_->setInterval(static_cast<int>(triggers.interval->count()));
        timer1_->start();
    } else {
        timer1_->stop();
    }
    DropNotifiers();
    for (int descriptor : triggers.descriptors) {
        auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        // Checked at once: the check takes in the mixer's events, which
        // leaves the descriptor quiet again before the loop looks at it.
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            if (!closed_)
                RunCheck();
        });
        notifiers_.push_back(notifier);
    }
}

void TForm1::DropNotifiers()
{
    // Deleted later: this may run inside a notifier's own signal.
    for (QSocketNotifier* notifier : notifiers_) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    notifiers_.clear();
}

void TForm1::StopChecks()
{
    timer1_->stop();
    DropNotifiers();
}

bool TForm1::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        ReportError(error.what());
        return false;
    }
}

void TForm1::ReportError(const std::string& text, const std::string& details)
{
    // The box runs its own event loop and the checks go on; a failing
    // check must not pile a second box onto the first.
    if (!showingError_) {
        showingError_ = true;
        if (details.empty())
            parts_.errors.Show(text);
        else
            parts_.errors.ShowWithDetails(text, details);
        showingError_ = false;
    }
}

void TForm1::Button1Click()
{
    if (worker_->Running())
        return;
    const PanelState state = ReadPanel();
    // Nothing ticked: nothing to send, no text, no wait.
    if (!state.attenuationTicked && !state.dropoutTicked)
        return;
    SetBusy(true);
    worker_->Start(state);
}

bool TForm1::SendAsked(const PanelState& state)
{
    if (closed_ || busy_ || worker_->Running() || (!state.attenuationTicked && !state.dropoutTicked))
        return false;
    Ui::TForm1& ui = *ui_;
    ui.Daempfung_check->setChecked(state.attenuationTicked);
    ui.Abfallzeit_check->setChecked(state.dropoutTicked);
    const auto choose = [](const std::array<QRadioButton*, StepsPerGroup>& steps, const StepSelection& chosen) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // No step at all is a choice too (the pattern without pulses),
            // which a group of exclusive steps takes only with its
            // exclusiveness set aside.
            steps[i]->setAutoExclusive(false);
            steps[i]->setChecked(chosen[i]);
            steps[i]->setAutoExclusive(true);
        }
    };
    if (state.attenuationTicked)
        choose(AttenuationSteps(ui), state.attenuationSteps);
    if (state.dropoutTicked)
        choose(DropoutSteps(ui), state.dropoutSteps);
    Guarded([this] { Button1Click(); });
    return worker_->Running();
}

PanelState TForm1::ReadPanel() const
{
    const auto chosen = [](const std::array<QRadioButton*, StepsPerGroup>& steps) {
        StepSelection selection{};
        for (std::size_t i = 0; i < steps.size(); ++i)
            selection[i] = steps[i]->isChecked();
        return selection;
    };
    const Ui::TForm1& ui = *ui_;
    return {ui.Daempfung_check->isChecked(), ui.Abfallzeit_check->isChecked(), chosen(AttenuationSteps(ui)),
            chosen(DropoutSteps(ui))};
}

void TForm1::SequenceEnded(const std::string& error, const std::string& details)
{
    SetBusy(false);
    // Told before the error box, which waits for the user.
    if (sendWatch_.ended)
        sendWatch_.ended(
            {false, error, details, worker_->HeardPatterns(), worker_->UncheckedReason(), worker_->WhyUnchecked()});
    // An error that ended the sequence goes to the error box, as one that
    // escaped the click would; the status line says that nothing is being
    // sent, rather than keep the text of a step that is not running.
    if (!error.empty()) {
        ShowStatus(AbortedStatus);
        ReportError(error, details);
    }
}

void TForm1::SetBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    // The filter sits on this window and its controls alone: filtering the
    // whole application would also take the keys from the accessibility
    // bridge, whose own filter there passes them on to a screen reader.
    QWindow* handle = windowHandle();
    if (busy) {
        setCursor(BusyPointer());
        if (handle)
            handle->installEventFilter(this);
        installEventFilter(this);
        for (QWidget* control : findChildren<QWidget*>())
            control->installEventFilter(this);
    } else {
        if (handle)
            handle->removeEventFilter(this);
        removeEventFilter(this);
        // The buttons keep theirs: it makes Enter and Return click them.
        for (QWidget* control : findChildren<QWidget*>())
            if (control != ui_->Button1 && control != ui_->Button2)
                control->removeEventFilter(this);
        unsetCursor();
    }
    QAccessible::State busyState;
    busyState.busy = true;
    QAccessibleStateChangeEvent change(this, busyState);
    QAccessible::updateAccessibility(&change);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (busy_ && watched != ui_->Button2 && IsInput(type)) {
        // Input to this window is dropped while a sequence runs, so none of
        // it is acted on afterwards either; only "beenden" still ends the
        // tool. Mouse input is dropped where it reaches the window, before
        // a click could move the focus. The controls keep their look.
        if (watched == windowHandle() && watched) {
            const auto* mouse = dynamic_cast<QMouseEvent*>(event);
            return !mouse || childAt(mouse->position().toPoint()) != ui_->Button2;
        }
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this)
            return true;
    }
    if (type == QEvent::KeyPress && (watched == ui_->Button1 || watched == ui_->Button2)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                static_cast<QPushButton*>(watched)->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::BringToFront(const Activation& activation)
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    // Qt's Wayland layer hands this token to the compositor with the next
    // activation, and takes it out of the environment again.
    if (!activation.xdgActivationToken.isEmpty() && QGuiApplication::platformName() == QStringLiteral("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activation.xdgActivationToken.toLatin1());
    if (activation.startupId.isEmpty() || !ActivateForLauncher(*this, activation.startupId))
        activateWindow();
    // A window manager that grants the focus does so within a frame or two;
    // one second leaves a loaded machine room. Refused, the window asks for
    // attention (its task bar entry flashes) rather than staying unseen.
    QTimer::singleShot(FocusGrantMs, this, [this] {
        if (!isActiveWindow())
            QApplication::alert(this);
    });
}

void TForm1::Button2Click()
{
    close();
}

void TForm1::Timer1Timer()
{
    guard_.Check();
}

void TForm1::FormCreate()
{
    guard_.Start();
}

void TForm1::FormClose(CloseAction& /*action*/)
{
    levelsRestored_ = guard_.Restore();
    // Only a restore the mixer confirmed lets the keeper stand down; after
    // any other it puts the levels back once the window has gone.
    if (levelsRestored_ && parts_.levelsBack)
        parts_.levelsBack(guard_.Unrestored());
}

void TForm1::PlaceOnScreen(QPoint wanted)
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QPoint place = PlaceFrame(QRect(wanted, size().grownBy(frame)), areas, primary->availableGeometry());
    // Moved only when the frame is not there yet: a window that has a frame
    // is moved by its frame's corner, and before it has one, by its own.
    if (place != frameGeometry().topLeft())
        move(place);
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The frame's size is known once the window manager has framed the
    // window; the place is checked again with it, once, before the user
    // can have moved the window anywhere. The place checked is where the
    // window manager put the frame: xfwm4 keeps a new window's frame on
    // the primary monitor but for a strip, and so moves one that fits
    // another monitor at 414/207 across the two.
    if (!placedInFrame_ && windowHandle() && !windowHandle()->frameMargins().isNull()) {
        placedInFrame_ = true;
        PlaceOnScreen(frameGeometry().topLeft());
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (closed_) {
        event->accept();
        return;
    }
    // Closing while a sequence plays: the tone stops now, not at the end.
    if (worker_->Stop()) {
        SetBusy(false);
        if (sendWatch_.ended)
            sendWatch_.ended(SendEnd::Closed());
    }
    // No check may run between the restore and the end of the program.
    StopChecks();
    closed_ = true;
    // Every close ends the tool within CloseBudget (guard/close_budget.h)
    // whatever the sound server does: the restore waits for the server with
    // a deadline, and a failed one shows no box that would hold the close
    // open. A window kept open after its output was stopped would play
    // nothing again.
    RunFormClose();
    event->accept();
}

void TForm1::RunFormClose()
{
    try {
        CloseAction action = CloseAction::Hide;
        FormClose(action);
    } catch (const std::exception& error) {
        levelsRestored_ = false;
        std::fprintf(stderr, "ondrix: the levels could not be put back: %s\n", error.what());
    }
}

void TForm1::ShutDown()
{
    if (worker_->Stop()) {
        SetBusy(false);
        if (sendWatch_.ended)
            sendWatch_.ended(SendEnd::Closed());
    }
    if (closed_)
        return;
    closed_ = true;
    StopChecks();
    RunFormClose();
}

void TForm1::MarkRange(bool dataIn)
{
    // The red label first, then the other one: black, or on a dark palette
    // the palette's text, since black would vanish there.
    const QColor unmarked = IsDarkPalette(palette()) ? palette().color(QPalette::WindowText) : RangeUnmarkedOnLight;
    SetTextColour(dataIn ? ui_->Label2 : ui_->Label3, RangeMarked);
    SetTextColour(dataIn ? ui_->Label3 : ui_->Label2, unmarked);
    // What the red says, for a reader that does not see it.
    (dataIn ? ui_->Label2 : ui_->Label3)->setAccessibleDescription(QString::fromUtf8(RangeMarkedDescription));
    (dataIn ? ui_->Label3 : ui_->Label2)->setAccessibleDescription(QString::fromUtf8(RangeUnmarkedDescription));
}

void TForm1::Daempfung1Click() { MarkRange(true); }
void TForm1::Daempfung2Click() { MarkRange(true); }
void TForm1::Daempfung3Click() { MarkRange(true); }
void TForm1::Daempfung4Click() { MarkRange(true); }
void TForm1::Daempfung5Click() { MarkRange(false); }
void TForm1::Daempfung6Click() { MarkRange(false); }
void TForm1::Daempfung7Click() { MarkRange(false); }

void TForm1::ShowStatus(const std::string& utf8Text)
{
    ui_->Label1->setText(QString::fromStdString(utf8Text));
    // Why the pattern that ends here was not checked goes with its text,
    // and with no other.
    ui_->Label1->setToolTip(uncheckedNote_);
    ui_->Label1->setAccessibleDescription(uncheckedNote_);
    uncheckedNote_.clear();
    ui_->Label1->adjustSize();
    repaint();
    // Each text appears anew to a screen reader, which says it.
    if (auto* announcement = ui_->Label1->findChild<QObject*>(AnnouncementName, Qt::FindDirectChildrenOnly)) {
        QAccessibleEvent named(announcement, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}
