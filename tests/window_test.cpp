#include "app/TForm1.h"
#include "ui_TForm1.h"

#include "fakes/memory_mixer_device.h"
#include "fakes/virtual_timeline.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QStyleOptionButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using Values = std::vector<std::int32_t>;

struct Rig {
    VirtualTimeline timeline;
    TimelinePlayer player{timeline};
    TimelineSleeper sleeper{timeline};
    RecordingMessageBox refusals;
    RecordingMessageBox errors;
    MemoryMixerDevice* mixer = nullptr;
    bool failingMixer = false;
    std::unique_ptr<TForm1> form;

    void Open()
    {
        form = std::make_unique<TForm1>(FormParts{player, sleeper, refusals, errors, [this](int) {
            auto device = std::make_unique<MemoryMixerDevice>();
            device->layout = {{{100, 2, {{1, ControlKind::Volume, 0, {}}, {2, ControlKind::Mute, 0, {}}}}, {}}};
            device->values = {{1, {30000, 20000}}, {2, {1}}};
            device->throwOnRead = failingMixer;
            mixer = device.get();
            return device;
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
    EXPECT_EQ(rig.form->minimumSize(), rig.form->maximumSize()) << "the border does not resize";
    // The creation event ran before the first tick: the guard saved the
    // levels and forced the master line.
    EXPECT_EQ(rig.form->Guard().SavedMasterLevels.left, 30000);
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

TEST(Window, TabOrder)
{
    Rig rig;
    rig.Open();
    using Walk = std::vector<QString>;
    EXPECT_EQ(rig.TabWalk(5), (Walk{"senden", "beenden", "Dämpfung programmieren", "PTT-Abfallzeit programmieren", "senden"}));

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

TEST(Window, SendenRunsTheSequenceWithoutTicks)
{
    Rig rig;
    rig.Open();
    const auto& ui = rig.ui();
    QTest::mouseClick(ui.Daempfung3, Qt::LeftButton);
    QTest::mouseClick(ui.Daempfung_check, Qt::LeftButton);
    // The user turns the master down just before the click: while the
    // sequence blocks the GUI thread no tick corrects it.
    rig.mixer->values[1] = {100, 100};
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    EXPECT_EQ(rig.timeline.nowMs, 31500);
    EXPECT_EQ(rig.timeline.tones.size(), 6u);
    EXPECT_EQ(ui.Label1->text(), "fertig");
    EXPECT_EQ(rig.mixer->values[1], (Values{100, 100}));
    // The first tick after it does.
    QTRY_COMPARE_WITH_TIMEOUT(rig.mixer->values[1], (Values{65000, 65000}), 1000);
}

TEST(Window, SoundOutputErrorGoesToTheErrorBox)
{
    Rig rig;
    rig.Open();
    rig.player.failFromTone = 0;
    QTest::mouseClick(rig.ui().Daempfung_check, Qt::LeftButton);
    QTest::mouseClick(rig.ui().Button1, Qt::LeftButton);
    ASSERT_EQ(rig.errors.shown.size(), 1u);
    EXPECT_NE(rig.errors.shown[0].find("default"), std::string::npos);
    EXPECT_EQ(rig.ui().Label1->text(), "programmiere Dämpfung...");
    EXPECT_TRUE(rig.form->isVisible());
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

    // An error in the close event keeps the window open, and closing can
    // be tried again.
    rig.mixer->throwOnWrite = true;
    rig.form->close();
    EXPECT_TRUE(rig.form->isVisible());
    EXPECT_EQ(rig.errors.shown.back(), "mixer device refused the write");
    rig.mixer->throwOnWrite = false;
    rig.form->close();
    EXPECT_FALSE(rig.form->isVisible());
}

} // namespace
