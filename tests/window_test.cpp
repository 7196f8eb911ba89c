#include "app/TForm1.h"
#include "app/qt_message_box.h"
#include "app/qt_texts.h"
#include "app/sequence_worker.h"
#include "ui_TForm1.h"

#include "fakes/gated_output.h"
#include "fakes/memory_mixer_device.h"
#include "fakes/reporting_mixer_device.h"
#include "fakes/virtual_timeline.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QStyleOptionButton>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Values = std::vector<std::int32_t>;

struct Rig {
    GatedOutput output;
    RecordingMessageBox errors;
    MemoryMixerDevice* mixer = nullptr;
    ReportingMixerDevice* reporting = nullptr;
    bool failingMixer = false;
    std::unique_ptr<TForm1> form;

    void Open()
    {
        form = std::make_unique<TForm1>(FormParts{output, errors, [this](int) {
            auto device = std::make_unique<MemoryMixerDevice>();
            device->layout = {{{100, 2, {{1, ControlKind::Volume, 0, {}}, {2, ControlKind::Mute, 0, {}}}}, {}}};
            device->values = {{1, {30000, 20000}}, {2, {1}}};
            device->throwOnRead = failingMixer;
            mixer = device.get();
            auto outer = std::make_unique<ReportingMixerDevice>(std::move(device));
            reporting = outer.get();
            return outer;
        }});
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    const Ui::TForm1& ui() const { return form->Controls(); }

    // The captions of the widgets that Tab visits from the focused one.
    std::vector<QString> TabWalk(int steps) const
    {
        std::vector<QString> visited;
        for (int i = 0; i < steps; ++i) {
            QWidget* focused = QApplication::focusWidget();
            visited.push_back(focused ? focused->property("text").toString() : QString("(none)"));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        return visited;
    }

    int Restores() const
    {
        int n = 0;
        for (const auto& w : mixer->writes)
            n += w.controlId == 1 && w.values == Values{30000, 20000};
        return n;
    }
};

QColor TextColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

TEST(Window, FreshStart)
{
    Rig rig;
    rig.Open();
    const auto& ui = rig.ui();
    for (QRadioButton* step : rig.form->findChildren<QRadioButton*>())
        EXPECT_FALSE(step->isChecked()) << step->objectName().toStdString();
    EXPECT_FALSE(ui.Daempfung_check->isChecked());
    EXPECT_FALSE(ui.Abfallzeit_check->isChecked());
    EXPECT_EQ(ui.Label1->text(), "fertig");
    const QColor windowText = QApplication::palette().color(QPalette::WindowText);
    EXPECT_EQ(TextColour(ui.Label2), windowText);
    EXPECT_EQ(TextColour(ui.Label3), windowText);
    EXPECT_EQ(QApplication::focusWidget(), ui.Button1);
    EXPECT_EQ(rig.form->windowTitle(), "Ondrix");
    EXPECT_EQ(rig.form->size(), QSize(418, 183));
    EXPECT_EQ(rig.form->minimumSize(), QSize(418, 183)) << "never smaller than its controls";
    // Qt's offscreen screen is 800x600: 414/207 would cut off the right.
    ASSERT_NE(rig.form->screen(), nullptr);
    EXPECT_TRUE(rig.form->screen()->availableGeometry().contains(rig.form->frameGeometry()))
        << "wholly on the screen, at " << rig.form->x() << "/" << rig.form->y();
    // The creation event ran before the first tick: the guard saved the
    // levels and forced the master line.
    EXPECT_EQ(rig.form->Guard().SavedMasterLevels.at(0), 30000);
    EXPECT_EQ(rig.mixer->values[1], (Values{65000, 65000}));
    EXPECT_TRUE(rig.form->Timer1().isActive());
    EXPECT_EQ(rig.form->Timer1().interval(), 100);
}

TEST(Window, EveryCaptionFitsItsControl)
{
    Rig rig;
    rig.Open();
    // The room the style paints a caption into holds the whole caption.
    for (QAbstractButton* control : rig.form->findChildren<QAbstractButton*>()) {
        QStyleOptionButton option;
        option.initFrom(control);
        option.text = control->text();
        const bool radio = qobject_cast<QRadioButton*>(control) != nullptr;
        const bool check = qobject_cast<QCheckBox*>(control) != nullptr;
        if (!radio && !check)
            continue;
        const QRect room = control->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, control);
        EXPECT_LE(control->fontMetrics().horizontalAdvance(control->text()), room.width())
            << control->text().toStdString();
    }
    for (QPushButton* button : rig.form->findChildren<QPushButton*>())
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
    for (QLabel* label : rig.form->findChildren<QLabel*>())
        EXPECT_EQ(label->size(), label->sizeHint()) << "labels fit their text: " << label->text().toStdString();
    EXPECT_EQ(rig.ui().Label1->x(), 80);
}

// The error box as the tool shows it: captioned as the window is, and Qt's
// own texts in it German.
TEST(Window, TheErrorBoxIsGermanThroughout)
{
    ASSERT_TRUE(InstallGermanQtTexts(*qApp)) << "Qt's German translation (qt6-translations-l10n)";
    QtMessageBox errors(QMessageBox::Critical);
    QString caption;
    QStringList buttons;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible())
            return;
        look.stop();
        caption = shown->windowTitle();
        for (QAbstractButton* button : shown->findChildren<QAbstractButton*>())
            buttons << button->text();
        shown->accept();
    });
    look.start(10);
    errors.ShowWithDetails("Die Sendung schlug fehl", "Ton 1: 10000 ms");
    EXPECT_EQ(caption, "Ondrix");
    EXPECT_TRUE(buttons.contains("Details einblenden...")) << buttons.join(" | ").toStdString();
    EXPECT_FALSE(buttons.contains("Show Details...")) << buttons.join(" | ").toStdString();
}

TEST(Window, TabOrder)
{
    Rig rig;
    rig.Open();
    using Walk = std::vector<QString>;
    // A group with no step selected is reached at its first step.
    EXPECT_EQ(rig.TabWalk(7), (Walk{"senden", "0dB", "beenden", "100ms", "Dämpfung programmieren",
                                    "PTT-Abfallzeit programmieren", "senden"}));
    // The arrows move within a group, in the group's order; Space selects.
    rig.ui().Abfallzeit1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.ui().Abfallzeit1, Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), rig.ui().Abfallzeit3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), rig.ui().Abfallzeit2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(rig.ui().Abfallzeit2->isChecked());
    rig.ui().Button1->setFocus();
    EXPECT_EQ(rig.TabWalk(5), (Walk{"senden", "0dB", "beenden", "200ms", "Dämpfung programmieren"}))
        << "once a step is selected, it is its group's tab stop";

    QTest::mouseClick(rig.ui().Daempfung3, Qt::LeftButton);
    QTest::mouseClick(rig.ui().Abfallzeit3, Qt::LeftButton);
    rig.ui().Button1->setFocus();
    EXPECT_EQ(rig.TabWalk(7), (Walk{"senden", "22dB", "beenden", "300ms", "Dämpfung programmieren",
                                    "PTT-Abfallzeit programmieren", "senden"}));

    // The chain through each group, whichever step is selected.
    auto chain = [](QWidget* first, int count) {
        Walk captions;
        for (QWidget* w = first; static_cast<int>(captions.size()) < count; w = w->nextInFocusChain())
            if (qobject_cast<QRadioButton*>(w))
                captions.push_back(w->property("text").toString());
        return captions;
    };
    EXPECT_EQ(chain(rig.ui().Daempfung1, 7), (Walk{"0dB", "9dB", "22dB", "25dB", "60dB", "45dB", "55dB"}));
    EXPECT_EQ(chain(rig.ui().Abfallzeit1, 7), (Walk{"100ms", "200ms", "300ms", "400ms", "500ms", "600ms", "700ms"}));
}

TEST(Window, RangeIndicatorAndGroups)
{
    Rig rig;
    rig.Open();
    const auto& ui = rig.ui();
    const QColor red(255, 0, 0), black(0, 0, 0);

    QTest::mouseClick(ui.Daempfung4, Qt::LeftButton);
    EXPECT_EQ(TextColour(ui.Label2), red);
    EXPECT_EQ(TextColour(ui.Label3), black);
    QTest::mouseClick(ui.Daempfung5, Qt::LeftButton);
    EXPECT_EQ(TextColour(ui.Label2), black);
    EXPECT_EQ(TextColour(ui.Label3), red);
    EXPECT_FALSE(ui.Daempfung4->isChecked());

    // A click on the selected step fires nothing: a colour put there by
    // hand stays.
    QPalette marked = ui.Label2->palette();
    marked.setColor(QPalette::WindowText, Qt::blue);
    ui.Label2->setPalette(marked);
    QTest::mouseClick(ui.Daempfung5, Qt::LeftButton);
    EXPECT_EQ(TextColour(ui.Label2), QColor(Qt::blue));

    // The groups are independent, and the drop-out steps mark nothing.
    QTest::mouseClick(ui.Abfallzeit1, Qt::LeftButton);
    QTest::mouseClick(ui.Abfallzeit7, Qt::LeftButton);
    EXPECT_TRUE(ui.Daempfung5->isChecked());
    EXPECT_TRUE(ui.Abfallzeit7->isChecked());
    EXPECT_FALSE(ui.Abfallzeit1->isChecked());
    EXPECT_EQ(TextColour(ui.Label2), QColor(Qt::blue));
}

// A click as the display delivers it: to the window, at the control's place.
void ClickOnScreen(Rig& rig, QWidget* control, bool twice = false)
{
    const QPoint at = control->mapTo(rig.form.get(), control->rect().center());
    if (twice)
        QTest::mouseDClick(rig.form->windowHandle(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(rig.form->windowHandle(), Qt::LeftButton, {}, at);
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Where each tone of a timeline starts and how long it lasts, in ms.
using ToneSpans = std::vector<std::pair<std::int64_t, std::int64_t>>;
ToneSpans SpansOf(const VirtualTimeline& timeline)
{
    ToneSpans spans;
    for (const auto& tone : timeline.tones)
        spans.emplace_back(tone.startMs, tone.lengthMs);
    return spans;
}

// The "22dB" attenuation pattern after the 5.5 s wait: a 10 s lead tone,
// four 1 s pulses 400 ms apart, a 10 s closing tone.
const ToneSpans Attenuation22dB{{5500, 10000}, {15900, 1000}, {17300, 1000},
                                {18700, 1000}, {20100, 1000}, {21500, 10000}};

// Ticks "Dämpfung programmieren" with "22dB" and holds the output's gate.
// Its ASSERTs end only this helper: call it in ASSERT_NO_FATAL_FAILURE.
void StartHeldSequence(Rig& rig)
{
    QTest::mouseClick(rig.ui().Daempfung3, Qt::LeftButton);
    QTest::mouseClick(rig.ui().Daempfung_check, Qt::LeftButton);
    rig.output.Hold();
    QTest::mouseClick(rig.ui().Button1, Qt::LeftButton);
    ASSERT_TRUE(rig.form->SequenceRunning());
    ASSERT_TRUE(rig.output.WaitAtGate());
}

TEST(Window, SendenPlaysWhileTheWindowGoesOnServingEvents)
{
    Rig rig;
    rig.Open();
    const auto& ui = rig.ui();
    ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.Label1->text() == QString("warte..."); }, 5000)) << ui.Label1->text().toStdString();
    EXPECT_EQ(rig.form->cursor().shape(), Qt::WaitCursor) << "the pointer shows the tool busy";
    for (QWidget* control : rig.form->findChildren<QWidget*>())
        EXPECT_TRUE(control->isEnabled()) << "no control is greyed out: " << control->objectName().toStdString();

    // The guard's ticks are served meanwhile: a level turned down during
    // the pattern is put back at once, not after it.
    rig.mixer->values[1] = {100, 100};
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.mixer->values[1] == (Values{65000, 65000}); }, 2000));
    // And the window paints when asked to: the event loop delivers the
    // paint an update asks for (a grab would paint even with it blocked).
    PaintCounter paints;
    rig.form->installEventFilter(&paints);
    rig.form->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 5000));
    rig.form->removeEventFilter(&paints);

    rig.output.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 5000));
    const VirtualTimeline heard = rig.output.Timeline();
    EXPECT_EQ(heard.nowMs, 31500);
    EXPECT_EQ(SpansOf(heard), Attenuation22dB) << "the pattern plays whole, in time, while the window serves";
    EXPECT_EQ(ui.Label1->text(), QString::fromUtf8(UncheckedDoneStatus)) << "this output has no monitor";
    EXPECT_EQ(ui.Label1->toolTip(), QString::fromUtf8(UncheckedCauseText(UncheckedCause::NoRecording)))
        << "and it says why";
    EXPECT_EQ(rig.form->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(rig.errors.shown.empty());
}

TEST(Window, InputDuringASequenceIsNotActedOnNorReplayed)
{
    Rig rig;
    rig.Open();
    const auto& ui = rig.ui();
    ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));

    // Everything a user might do to the window meanwhile, by mouse and keys.
    ClickOnScreen(rig, ui.Button1);
    ClickOnScreen(rig, ui.Button1, true);
    ClickOnScreen(rig, ui.Daempfung6);
    ClickOnScreen(rig, ui.Abfallzeit_check);
    ClickOnScreen(rig, ui.Abfallzeit2);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Right}) {
        QTest::keyClick(rig.form->windowHandle(), key);
        QTest::keyClick(ui.Button1, key);
    }
    QTest::keyClick(ui.Daempfung3, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), ui.Button1) << "the focus stays on \"senden\"";

    rig.output.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 5000));
    QTest::qWait(300);
    EXPECT_FALSE(rig.form->SequenceRunning()) << "a click given meanwhile started a second sequence";
    const VirtualTimeline heard = rig.output.Timeline();
    EXPECT_EQ(SpansOf(heard), Attenuation22dB) << "one \"22dB\" pattern, nothing more, nothing changed";
    EXPECT_EQ(heard.nowMs, 31500) << "no second wait or pattern after it";
    EXPECT_TRUE(ui.Daempfung3->isChecked());
    EXPECT_FALSE(ui.Daempfung6->isChecked());
    EXPECT_FALSE(ui.Abfallzeit_check->isChecked());
    EXPECT_FALSE(ui.Abfallzeit2->isChecked());
    EXPECT_EQ(TextColour(ui.Label2), QColor(255, 0, 0)) << "22dB's colours stay";

    // Afterwards the window takes input again.
    QTest::mouseClick(ui.Daempfung6, Qt::LeftButton);
    EXPECT_TRUE(ui.Daempfung6->isChecked());
}

// What listens to the whole application before the window (a screen
// reader's bridge watches every key there) still hears the keys typed
// during a send: only the window's own input is dropped.
TEST(Window, InputDuringASequenceStillReachesTheApplicationsListeners)
{
    struct KeyListener final : QObject {
        int keys = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            keys += event->type() == QEvent::KeyPress;
            return false;
        }
    } listener;
    qApp->installEventFilter(&listener);
    Rig rig;
    rig.Open();
    ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));
    listener.keys = 0;
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Right})
        QTest::keyClick(rig.ui().Button1, key);
    EXPECT_EQ(listener.keys, 3) << "keys taken from the application, not only from the window";
    rig.output.Open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 5000));
    qApp->removeEventFilter(&listener);
}

TEST(Window, SoundOutputErrorGoesToTheErrorBox)
{
    Rig rig;
    rig.Open();
    rig.output.failFromTone = 0;
    QTest::mouseClick(rig.ui().Daempfung_check, Qt::LeftButton);
    QTest::mouseClick(rig.ui().Button1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 5000));
    ASSERT_EQ(rig.errors.shown.size(), 1u);
    EXPECT_NE(rig.errors.shown[0].find("default"), std::string::npos);
    EXPECT_EQ(rig.ui().Label1->text(), QString::fromUtf8(AbortedStatus)) << "nothing is being sent";
    EXPECT_TRUE(rig.form->isVisible());
    EXPECT_EQ(rig.form->cursor().shape(), Qt::ArrowCursor);
}

TEST(Window, ClosingDuringASequenceStopsItAndRestores)
{
    const std::pair<const char*, std::function<void(Rig&)>> paths[] = {
        {"beenden", [](Rig& r) { ClickOnScreen(r, r.ui().Button2); }},
        {"close box", [](Rig& r) { r.form->windowHandle()->close(); }},
        {"told to stop (signal, session)", [](Rig& r) { r.form->close(); }},
    };
    for (const auto& [name, closeIt] : paths) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.Open();
        ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));
        ClickOnScreen(rig, rig.ui().Daempfung5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.ui().Label1->text() == QString("warte..."); }, 5000))
            << rig.ui().Label1->text().toStdString();
        closeIt(rig);
        EXPECT_EQ(rig.output.Aborts(), 1) << "the output was stopped";
        EXPECT_FALSE(rig.form->SequenceRunning());
        EXPECT_FALSE(rig.form->isVisible());
        EXPECT_EQ(rig.Restores(), 1);
        EXPECT_FALSE(rig.form->Timer1().isActive());
        EXPECT_TRUE(rig.errors.shown.empty()) << "a stop on purpose is no error";
        QTest::qWait(50);
        EXPECT_EQ(rig.ui().Label1->text(), "warte...") << "nothing of the stopped sequence shows later";
    }
}

// A close while the send waits on a server that does not answer: for the
// monitor's recording to connect (the recording is stopped with the
// send), and in a wait that the abort does not wake (the close waits for
// the send's thread only so long, and the window closes all the same).
TEST(Window, ClosingWhileTheSendWaitsOnASilentServerEndsTheWindow)
{
    {
        SCOPED_TRACE("recording still connecting");
        Rig rig;
        rig.output.recorderNeverConnects = true;
        rig.Open();
        ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));
        rig.form->close();
        EXPECT_EQ(rig.output.Aborts(), 1);
        EXPECT_FALSE(rig.form->SequenceRunning()) << "the send's thread has ended";
        EXPECT_FALSE(rig.form->isVisible());
        EXPECT_EQ(rig.Restores(), 1);
    }
    {
        SCOPED_TRACE("a wait the abort does not wake");
        Rig rig;
        rig.output.abortIgnoredAtGate = true;
        rig.Open();
        ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));
        // Should the close wait for the thread without a bound, this opens
        // the gate, so the test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable closed;
        bool closeReturned = false;
        std::atomic<bool> rescued{false};
        std::thread rescue([&] {
            std::unique_lock lock(mutex);
            if (!closed.wait_for(lock, std::chrono::seconds(20), [&] { return closeReturned; })) {
                rescued = true;
                rig.output.Open();
            }
        });
        rig.form->close();
        {
            std::lock_guard lock(mutex);
            closeReturned = true;
        }
        closed.notify_all();
        rescue.join();
        EXPECT_FALSE(rescued) << "the close returned while the send still waited";
        EXPECT_FALSE(rig.form->isVisible());
        EXPECT_EQ(rig.Restores(), 1);
        EXPECT_TRUE(rig.errors.shown.empty());
        // The program ends without destroying what the thread uses.
        EXPECT_TRUE(rig.form->SequenceRunning());
        rig.output.Open();
        rig.form.reset();
    }
}

TEST(Window, ClosingWithNoSequenceLeavesTheOutputAlone)
{
    Rig rig;
    rig.Open();
    rig.form->close();
    EXPECT_EQ(rig.output.Aborts(), 0);
    EXPECT_EQ(rig.Restores(), 1);
}

TEST(Window, ShutDownWithoutTheCloseEventRestoresOnce)
{
    Rig rig;
    rig.Open();
    ASSERT_NO_FATAL_FAILURE(StartHeldSequence(rig));
    rig.form->ShutDown();
    EXPECT_EQ(rig.output.Aborts(), 1);
    EXPECT_FALSE(rig.form->SequenceRunning());
    EXPECT_EQ(rig.Restores(), 1);
    EXPECT_FALSE(rig.form->Timer1().isActive());
    rig.form->ShutDown();
    rig.form->close();
    EXPECT_EQ(rig.Restores(), 1) << "the levels go back once";
}

TEST(Window, EnterAndReturnClickTheFocusedButton)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool clicks;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Enter", Qt::Key_Enter, Qt::NoModifier, true},
        {"Space", Qt::Key_Space, Qt::NoModifier, true},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false},
        {"a letter", Qt::Key_A, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Rig rig;
            rig.Open();
            QTest::mouseClick(rig.ui().Daempfung_check, Qt::LeftButton);
            rig.ui().Button1->setFocus();
            QTest::keyClick(rig.ui().Button1, c.key, c.modifiers);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 5000));
            EXPECT_EQ(rig.output.Timeline().tones.size(), c.clicks ? 2u : 0u) << "senden";
        }
        {
            Rig rig;
            rig.Open();
            rig.ui().Button2->setFocus();
            QTest::keyClick(rig.ui().Button2, c.key, c.modifiers);
            EXPECT_EQ(rig.form->isVisible(), !c.clicks) << "beenden";
        }
    }
}

TEST(Window, MixerChangesAreCheckedOnTheGuiThreadCoalesced)
{
    Rig rig;
    rig.Open();
    ASSERT_TRUE(rig.reporting->handler);
    rig.form->Timer1().stop(); // only the change reports drive the guard now

    // One report: one check, which puts the lowered level back.
    rig.mixer->values[1] = {100, 100};
    const int before = rig.reporting->reads;
    std::thread([&] { rig.reporting->handler(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.mixer->values[1] == (Values{65000, 65000}); }, 2000));
    QTest::qWait(50);
    const int readsPerCheck = rig.reporting->reads - before;
    ASSERT_GT(readsPerCheck, 0);

    // A burst of reports before the GUI thread gets to them: still one check.
    rig.mixer->values[1] = {200, 200};
    const int burstStart = rig.reporting->reads;
    std::thread([&] {
        for (int i = 0; i < 200; ++i)
            rig.reporting->handler();
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.mixer->values[1] == (Values{65000, 65000}); }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(rig.reporting->reads - burstStart, readsPerCheck) << "one check for the whole burst";
}

TEST(Window, EveryClosePathRunsTheCloseEventOnce)
{
    const std::pair<const char*, std::function<void(Rig&)>> paths[] = {
        {"beenden", [](Rig& r) { QTest::mouseClick(r.ui().Button2, Qt::LeftButton); }},
        {"close box", [](Rig& r) { r.form->windowHandle()->close(); }},
        {"keyboard on beenden", [](Rig& r) {
             r.ui().Button2->setFocus();
             QTest::keyClick(r.ui().Button2, Qt::Key_Space);
         }},
    };
    for (const auto& [name, closeIt] : paths) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.Open();
        closeIt(rig);
        EXPECT_FALSE(rig.form->isVisible());
        EXPECT_EQ(rig.Restores(), 1);
        EXPECT_EQ(rig.mixer->values[2], (Values{0, 0})) << "muted at start, unmuted at close";
        EXPECT_TRUE(rig.form->LevelsRestored());
        EXPECT_FALSE(rig.form->Timer1().isActive()) << "no tick after the restore";
        EXPECT_TRUE(rig.form->testAttribute(Qt::WA_QuitOnClose)) << "closing the window ends the application";
        EXPECT_TRUE(rig.errors.shown.empty());
    }
}

TEST(Window, FailingCreationEventStillGivesAWorkingWindow)
{
    Rig rig;
    rig.failingMixer = true;
    rig.Open();
    ASSERT_FALSE(rig.errors.shown.empty());
    EXPECT_EQ(rig.errors.shown[0], "mixer device went away");
    EXPECT_TRUE(rig.form->isVisible());
    EXPECT_TRUE(rig.form->Timer1().isActive());
    QTest::mouseClick(rig.ui().Daempfung1, Qt::LeftButton);
    EXPECT_EQ(TextColour(rig.ui().Label2), QColor(255, 0, 0));

    // An error in the close event does not hold the close: the window
    // closes (and with it the tool) without a box, and the levels count as
    // not put back, for whoever takes over after the tool.
    const std::size_t boxes = rig.errors.shown.size();
    rig.mixer->throwOnWrite = true;
    rig.form->close();
    EXPECT_FALSE(rig.form->isVisible());
    EXPECT_EQ(rig.errors.shown.size(), boxes) << "no box holds the close open";
    EXPECT_FALSE(rig.form->LevelsRestored());
}

} // namespace

namespace {

// A send is checked at the output's monitor: what it heard decides between
// "fertig" and the error box. The monitor here hears what the stream
// played, changed as a case asks.
TEST(Window, ASendIsFertigOnlyWhenTheMonitorHeardItWhole)
{
    struct Case {
        const char* what;
        // Changes the n-th tone as heard (from 0); null: heard as played.
        int tone;
        std::function<void(std::vector<float>&)> change;
        const char* error; // empty: "fertig", checked
    };
    const std::vector<Case> cases{
        {"heard whole", -1, nullptr, ""},
        {"a hole of 85 ms in the first pulse", 1,
         [](std::vector<float>& tone) { std::fill_n(tone.begin() + 5000, 937, 0.0f); },
         "Ton 2 (Impuls 1) der Dämpfung hatte nach 453 ms eine Lücke von 85 ms"},
        {"the closing tone 40 ms short", 5,
         [](std::vector<float>& tone) { std::fill(tone.end() - 441, tone.end(), 0.0f); },
         "Ton 6 (Schlusston) der Dämpfung war 9960 ms statt 10000 ms lang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualTimeline timeline;
        TimelineSoundOutput output(timeline);
        output.withMonitor = true;
        int tones = 0;
        output.heard = [&](std::vector<float>& sound, std::size_t) {
            const bool tone = std::any_of(sound.begin(), sound.end(), [](float v) { return v != 0; });
            if (tone && tones++ == c.tone && c.change)
                c.change(sound);
        };
        RecordingMessageBox errors;
        TForm1 form(FormParts{output, errors, [](int) { return nullptr; }});
        QTest::mouseClick(form.Controls().Daempfung3, Qt::LeftButton);
        QTest::mouseClick(form.Controls().Daempfung_check, Qt::LeftButton);
        QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.SequenceRunning(); }, 10000));
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(errors.shown.empty()) << errors.shown.front();
            EXPECT_EQ(form.Controls().Label1->text(), QString::fromUtf8(CheckedDoneStatus));
            continue;
        }
        ASSERT_EQ(errors.shown.size(), 1u);
        const std::string& box = errors.shown.front();
        EXPECT_NE(box.find(c.error), std::string::npos) << box;
        EXPECT_NE(box.find("erneut senden"), std::string::npos) << box;
        EXPECT_NE(box.find("Pegel"), std::string::npos) << "the figures go into the details: " << box;
        EXPECT_EQ(form.Controls().Label1->text(), QString::fromUtf8(AbortedStatus)) << "never \"fertig\"";
    }
}

// Two ends of a checked send that are no failed send: a recording lost
// mid-pattern says nothing about the output (the send plays on and ends
// unchecked), and once the monitor has heard the whole pattern a failure of
// the output while the stream closes changes nothing.
TEST(Window, NoErrorWhereTheOutputIsNotAtFault)
{
    struct Case {
        const char* name;
        std::size_t monitorFailsAfter; // samples recorded before it fails
        bool failAtClose;
        const char* status;
        const char* why; // the status line's tooltip
    };
    const Case cases[] = {
        {"recording lost inside the lead tone", 11025 * 8, false, UncheckedDoneStatus,
         UncheckedCauseText(UncheckedCause::RecordingBroke)},
        {"output fails as the stream closes", static_cast<std::size_t>(-1), true, CheckedDoneStatus, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTimeline timeline;
        TimelineSoundOutput output(timeline);
        output.withMonitor = true;
        output.monitorFailsAfter = c.monitorFailsAfter;
        output.failAtClose = c.failAtClose;
        RecordingMessageBox errors;
        TForm1 form(FormParts{output, errors, [](int) { return nullptr; }});
        QTest::mouseClick(form.Controls().Daempfung1, Qt::LeftButton);
        QTest::mouseClick(form.Controls().Daempfung_check, Qt::LeftButton);
        QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.SequenceRunning(); }, 10000));
        EXPECT_TRUE(errors.shown.empty()) << errors.shown.front();
        EXPECT_EQ(form.Controls().Label1->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(form.Controls().Label1->toolTip(), QString::fromUtf8(c.why));
        EXPECT_EQ(timeline.tones.size(), 4u) << "the whole pattern was played";

        // The next send, heard whole, is told as it is: the last one's
        // reason goes with it.
        output.monitorFailsAfter = static_cast<std::size_t>(-1);
        output.failAtClose = false;
        QTest::mouseClick(form.Controls().Button1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.SequenceRunning(); }, 10000));
        EXPECT_EQ(form.Controls().Label1->text(), QString::fromUtf8(CheckedDoneStatus));
        EXPECT_EQ(form.Controls().Label1->toolTip(), QString());
    }
}

} // namespace
