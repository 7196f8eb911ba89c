#include "app/TForm1.h"

#include "app/form_style.h"
#include "tone/message_box.h"
#include "ui_TForm1.h"

#include <QCloseEvent>
#include <QTimer>

#include <exception>

TForm1* Form1 = nullptr;

namespace {

constexpr int TimerIntervalMs = 100;
const QColor RangeMarked(255, 0, 0);
const QColor RangeUnmarked(0, 0, 0);

QFont FormFont(int pixelSize, bool bold)
{
    // The layout was drawn for an 8-point sans serif at 96 dpi; Liberation
    // Sans has the closest metrics of the fonts a Debian desktop carries.
    QFont font(QStringLiteral("Liberation Sans"));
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

} // namespace

TForm1::TForm1(FormParts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      // Form1 names this window before any part of it is built.
      ui_((Form1 = this, std::make_unique<Ui::TForm1>())),
      // The mixer component opens its device while the window is loaded, so
      // that the creation event finds it open.
      audioMixer1_(std::make_unique<TAudioMixer>(parts_.openMixer ? parts_.openMixer(0) : nullptr)),
      guard_(*audioMixer1_),
      toneOutput_{parts_.player, parts_.messages}
{
    setFont(FormFont(11, false));
    ui_->setupUi(this);
    ui_->Label2->setFont(FormFont(13, true));
    ui_->Label3->setFont(FormFont(13, true));
    // Labels fit themselves to their text, keeping their left edge.
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3})
        label->adjustSize();

    // The border does not resize the window; it opens where it was placed.
    setFixedSize(418, 183);
    move(414, 207);

    formStyle_ = new FormStyle;
    formStyle_->setParent(this);
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setStyle(formStyle_);

    // A radio button is a tab stop only while it is selected: Tab leaves a
    // group by its selected step, or skips a group with none.
    for (QRadioButton* step : findChildren<QRadioButton*>()) {
        step->setFocusPolicy(Qt::ClickFocus);
        connect(step, &QRadioButton::toggled, step, [step](bool on) {
            step->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
        });
    }

    timer1_ = new QTimer(this);
    timer1_->setInterval(TimerIntervalMs);
    ConnectHandlers();
    timer1_->start();

    Guarded([this] { FormCreate(); });
    ui_->Button1->setFocus();
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::ConnectHandlers()
{
    connect(ui_->Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(ui_->Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    connect(timer1_, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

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

bool TForm1::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        // The box runs its own event loop and the timer keeps ticking; a
        // failing tick must not pile a second box onto the first.
        if (!showingError_) {
            showingError_ = true;
            parts_.errors.Show(error.what());
            showingError_ = false;
        }
        return false;
    }
}

void TForm1::Button1Click()
{
    RunProgrammingSequence(*this, toneOutput_, parts_.sleeper);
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
    guard_.Restore();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    CloseAction action = CloseAction::Hide;
    if (!Guarded([this, &action] { FormClose(action); }) || action == CloseAction::None) {
        // The window stays open, and closing it can be tried again.
        event->ignore();
        return;
    }
    // No tick may run between the restore and the end of the program.
    timer1_->stop();
    event->accept();
}

void TForm1::MarkRange(bool dataIn)
{
    // The red label first, then the black one.
    SetTextColour(dataIn ? ui_->Label2 : ui_->Label3, RangeMarked);
    SetTextColour(dataIn ? ui_->Label3 : ui_->Label2, RangeUnmarked);
}

void TForm1::Daempfung1Click() { MarkRange(true); }
void TForm1::Daempfung2Click() { MarkRange(true); }
void TForm1::Daempfung3Click() { MarkRange(true); }
void TForm1::Daempfung4Click() { MarkRange(true); }
void TForm1::Daempfung5Click() { MarkRange(false); }
void TForm1::Daempfung6Click() { MarkRange(false); }
void TForm1::Daempfung7Click() { MarkRange(false); }

bool TForm1::AttenuationTicked() const
{
    return ui_->Daempfung_check->isChecked();
}

bool TForm1::DropoutTicked() const
{
    return ui_->Abfallzeit_check->isChecked();
}

StepSelection TForm1::AttenuationSteps() const
{
    return {ui_->Daempfung1->isChecked(), ui_->Daempfung2->isChecked(), ui_->Daempfung3->isChecked(),
            ui_->Daempfung4->isChecked(), ui_->Daempfung5->isChecked(), ui_->Daempfung6->isChecked(),
            ui_->Daempfung7->isChecked()};
}

StepSelection TForm1::DropoutSteps() const
{
    return {ui_->Abfallzeit1->isChecked(), ui_->Abfallzeit2->isChecked(), ui_->Abfallzeit3->isChecked(),
            ui_->Abfallzeit4->isChecked(), ui_->Abfallzeit5->isChecked(), ui_->Abfallzeit6->isChecked(),
            ui_->Abfallzeit7->isChecked()};
}

void TForm1::ShowStatus(const std::string& utf8Text)
{
    ui_->Label1->setText(QString::fromStdString(utf8Text));
    ui_->Label1->adjustSize();
    // Paint now: the sequence goes on blocking the GUI thread right after.
    repaint();
}
