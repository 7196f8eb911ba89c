// The window as it is laid out: every control's kind, parent, caption, place,
// size and font, the order in which each parent stacks its controls, the
// window's place and client area, and the status line holding each of its
// texts in full while it is shown.
#include "app/TForm1.h"
#include "app/sequence_worker.h"
#include "desktop/window_place.h"
#include "ui_TForm1.h"

#include "fakes/virtual_timeline.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

// Lets gtest print Qt's values in its failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QRect& r, std::ostream* out)
{
    *out << "x " << r.x() << ", y " << r.y() << ", w " << r.width() << ", h " << r.height();
}
inline void PrintTo(const QPoint& p, std::ostream* out) { *out << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QSize& s, std::ostream* out) { *out << s.width() << " x " << s.height(); }
QT_END_NAMESPACE

namespace {

// The font the form is drawn in, and the range labels' own.
constexpr const char* FormFamily = "Liberation Sans";
constexpr int FormPixels = 11;
constexpr int RangePixels = 13;

// Labels fit themselves to their text from their left edge: their width and
// height come from the text, so the table gives none.
constexpr int FitsText = -1;

struct Control {
    const char* name;
    const char* kind;
    const char* parent;
    const char* caption;
    int x, y, w, h;
    int fontPixels;
    bool bold;
};

// In the order the form creates them, which is also each parent's stacking
// order: of two overlapping controls the later one lies on top.
const Control Form[] = {
    {"Label1", "QLabel", "Form1", "fertig", 80, 166, FitsText, FitsText, FormPixels, false},
    {"Button1", "QPushButton", "Form1", "senden", 1, 160, 75, 25, FormPixels, false},
    {"GroupBox1", "QGroupBox", "Form1", "Dämpfung", 0, 0, 417, 57, FormPixels, false},
    {"Label2", "QLabel", "GroupBox1", "Data In", 71, 38, FitsText, FitsText, RangePixels, true},
    {"Label3", "QLabel", "GroupBox1", "Mic", 312, 38, FitsText, FitsText, RangePixels, true},
    {"Daempfung1", "QRadioButton", "GroupBox1", "0dB", 8, 16, 41, 17, FormPixels, false},
    {"Daempfung2", "QRadioButton", "GroupBox1", "9dB", 54, 16, 49, 17, FormPixels, false},
    {"Daempfung3", "QRadioButton", "GroupBox1", "22dB", 99, 16, 49, 17, FormPixels, false},
    {"Daempfung4", "QRadioButton", "GroupBox1", "25dB", 150, 16, 49, 17, FormPixels, false},
    {"Daempfung7", "QRadioButton", "GroupBox1", "60dB", 357, 17, 49, 17, FormPixels, false},
    {"Daempfung5", "QRadioButton", "GroupBox1", "45dB", 250, 17, 55, 17, FormPixels, false},
    {"Daempfung6", "QRadioButton", "GroupBox1", "55dB", 304, 17, 49, 17, FormPixels, false},
    {"Button2", "QPushButton", "Form1", "beenden", 341, 160, 75, 25, FormPixels, false},
    {"GroupBox2", "QGroupBox", "Form1", "PTT Abfallzeit", 0, 56, 417, 57, FormPixels, false},
    {"Abfallzeit1", "QRadioButton", "GroupBox2", "100ms", 8, 24, 57, 17, FormPixels, false},
    {"Abfallzeit2", "QRadioButton", "GroupBox2", "200ms", 64, 24, 57, 17, FormPixels, false},
    {"Abfallzeit3", "QRadioButton", "GroupBox2", "300ms", 120, 24, 57, 17, FormPixels, false},
    {"Abfallzeit4", "QRadioButton", "GroupBox2", "400ms", 176, 24, 57, 17, FormPixels, false},
    {"Abfallzeit5", "QRadioButton", "GroupBox2", "500ms", 250, 24, 57, 17, FormPixels, false},
    {"Abfallzeit6", "QRadioButton", "GroupBox2", "600ms", 304, 24, 57, 17, FormPixels, false},
    {"Abfallzeit7", "QRadioButton", "GroupBox2", "700ms", 357, 24, 57, 17, FormPixels, false},
    {"Daempfung_check", "QCheckBox", "Form1", "Dämpfung programmieren", 136, 120, 145, 17, FormPixels, false},
    {"Abfallzeit_check", "QCheckBox", "Form1", "PTT-Abfallzeit programmieren", 136, 136, 169, 17, FormPixels,
     false},
};

const QPoint WindowPlace(414, 207);
const QSize ClientArea(418, 183);

QString Caption(const QWidget* control)
{
    if (const auto* box = qobject_cast<const QGroupBox*>(control))
        return box->title();
    return control->property("text").toString();
}

// Records the status line as it is each time it is painted: its text, where
// it lies and how much room it gives the text.
class PaintedStatus final : public QObject {
public:
    struct Shown {
        QString text;
        QRect geometry;
        QRect textRoom; // the label's contents, in its parent's coordinates
    };

    explicit PaintedStatus(QLabel* label) : label_(label) { label->installEventFilter(this); }

    std::vector<Shown> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && event->type() == QEvent::Paint) {
            const QString text = label_->text();
            if (shown.empty() || shown.back().text != text)
                shown.push_back({text, label_->geometry(),
                                 label_->contentsRect().translated(label_->pos())});
        }
        return false;
    }

private:
    QLabel* label_;
};

struct Rig {
    VirtualTimeline timeline;
    TimelineSoundOutput output{timeline};
    RecordingMessageBox errors;
    std::unique_ptr<TForm1> form;

    Rig()
    {
        // No mixer device: the layout does not depend on one.
        form = std::make_unique<TForm1>(FormParts{output, errors, [](int) { return nullptr; }});
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    const Ui::TForm1& ui() const { return form->Controls(); }
};

TEST(WindowLayout, EveryControlAsTheFormTableGivesIt)
{
    Rig rig;
    for (const Control& expected : Form) {
        SCOPED_TRACE(expected.name);
        const auto* control = rig.form->findChild<QWidget*>(QString::fromLatin1(expected.name));
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), expected.kind);
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(expected.parent));
        EXPECT_EQ(Caption(control), QString::fromUtf8(expected.caption));
        EXPECT_TRUE(control->isVisible());

        const QSize size = expected.w == FitsText ? control->sizeHint() : QSize(expected.w, expected.h);
        EXPECT_EQ(control->geometry(), QRect(QPoint(expected.x, expected.y), size));

        const QFont font = control->font();
        EXPECT_EQ(font.family(), QString::fromLatin1(FormFamily));
        EXPECT_EQ(font.pixelSize(), expected.fontPixels);
        EXPECT_EQ(font.bold(), expected.bold);
        // The family is really there, not stood in for by another.
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(FormFamily));
    }
    EXPECT_EQ(rig.ui().Label1->alignment(), Qt::AlignCenter);
}

TEST(WindowLayout, LabelsFitTheirText)
{
    Rig rig;
    // A label that fits its text is as wide as the text and no wider, in
    // whatever font it carries.
    for (const QLabel* label : {rig.ui().Label1, rig.ui().Label2, rig.ui().Label3}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        EXPECT_GE(room.width(), metrics.horizontalAdvance(label->text()));
        EXPECT_LE(room.width(), metrics.horizontalAdvance(label->text()) + 2);
        EXPECT_GE(room.height(), metrics.height());
    }
}

TEST(WindowLayout, EachParentHoldsItsControlsInTheFormsOrder)
{
    Rig rig;
    for (const char* parent : {"Form1", "GroupBox1", "GroupBox2"}) {
        SCOPED_TRACE(parent);
        std::vector<QString> expected;
        for (const Control& control : Form)
            if (QString::fromLatin1(control.parent) == QString::fromLatin1(parent))
                expected.push_back(QString::fromLatin1(control.name));
        const QWidget* holder = QString::fromLatin1(parent) == "Form1"
                                    ? rig.form.get()
                                    : rig.form->findChild<QWidget*>(QString::fromLatin1(parent));
        ASSERT_NE(holder, nullptr);
        // Only the controls of the form: helpers a style adds have no name.
        std::vector<QString> held;
        for (const QObject* child : holder->children())
            if (child->isWidgetType() && !child->objectName().isEmpty())
                held.push_back(child->objectName());
        EXPECT_EQ(held, expected);
    }
}

TEST(WindowLayout, WindowPlaceAndClientArea)
{
    Rig rig;
    EXPECT_EQ(rig.form->objectName(), "Form1");
    EXPECT_EQ(rig.form->windowTitle(), "Ondrix");
    EXPECT_EQ(rig.form->pos(), WindowPlace);
    EXPECT_EQ(rig.form->size(), ClientArea);
    // It can be maximised (the window manager test shows that the border
    // does not resize it); it never shrinks below its controls.
    EXPECT_EQ(rig.form->minimumSize(), ClientArea);
    EXPECT_EQ(rig.form->font().family(), QString::fromLatin1(FormFamily));
    EXPECT_EQ(rig.form->font().pixelSize(), FormPixels);
    EXPECT_FALSE(rig.form->font().bold());
    // The two buttons reach two pixels below the client area, which cuts
    // them off there.
    EXPECT_EQ(rig.ui().Button1->geometry().bottom() + 1 - ClientArea.height(), 2);
}

// Where the frame opens on the screens users have: at 414/207 wherever it
// lies wholly on one monitor, else inside the primary monitor, as near to
// 414/207 as it fits. The frame: 418x183 with a 1-pixel border and a
// 20-pixel title bar, as openbox draws it.
TEST(WindowLayout, TheFrameOpensWhollyOnAMonitor)
{
    const QRect wanted(WindowPlace, QSize(420, 204));
    struct Case {
        const char* layout;
        std::vector<QRect> areas; // the primary first
        QPoint expected;
    };
    const std::vector<Case> cases{
        {"one 1280x800 monitor", {{0, 0, 1280, 800}}, WindowPlace},
        {"one 1280x800 monitor, a 30-pixel panel on top", {{0, 30, 1280, 770}}, WindowPlace},
        {"800x600", {{0, 0, 800, 600}}, {380, 207}},
        {"800x600, a panel below", {{0, 0, 800, 570}}, {380, 207}},
        {"640x400, smaller than the frame's place allows", {{0, 0, 640, 400}}, {220, 196}},
        {"400x200, smaller than the frame", {{0, 0, 400, 200}}, {0, 0}},
        {"a second monitor below-left of the primary", {{1024, 0, 1280, 800}, {0, 800, 1024, 768}}, {1024, 207}},
        {"the primary to the right of a second monitor", {{1280, 0, 1280, 800}, {0, 0, 1280, 800}}, WindowPlace},
        {"the place across two monitors' edge", {{0, 0, 600, 800}, {600, 0, 1280, 800}}, {180, 207}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const QPoint at = PlaceFrame(wanted, c.areas, c.areas.front());
        EXPECT_EQ(at, c.expected);
        const QRect frame(at, wanted.size());
        EXPECT_TRUE(std::any_of(c.areas.begin(), c.areas.end(), [&](const QRect& a) { return a.contains(frame); }) ||
                    c.areas.front().size().width() < frame.width())
            << "wholly on one monitor";
    }
}

TEST(WindowLayout, EveryStatusTextShowsInFull)
{
    Rig rig;
    const Ui::TForm1& ui = rig.ui();
    PaintedStatus status(ui.Label1);
    QTest::mouseClick(ui.Daempfung7, Qt::LeftButton);
    QTest::mouseClick(ui.Abfallzeit7, Qt::LeftButton);
    QTest::mouseClick(ui.Daempfung_check, Qt::LeftButton);
    QTest::mouseClick(ui.Abfallzeit_check, Qt::LeftButton);
    // "fertig" as the window first shows it, then every text of a click
    // that sends both patterns, checked at the output's monitor; then of
    // one that cannot be checked.
    ui.Label1->repaint();
    rig.output.withMonitor = true;
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 10000));
    rig.output.withMonitor = false;
    QTest::mouseClick(ui.Button1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->SequenceRunning(); }, 10000));
    EXPECT_TRUE(rig.errors.shown.empty());

    std::vector<QString> texts;
    for (const auto& shown : status.shown)
        texts.push_back(shown.text);
    const QString checked = QString::fromUtf8(CheckedDoneStatus);
    const QString unchecked = QString::fromUtf8(UncheckedDoneStatus);
    EXPECT_EQ(texts, (std::vector<QString>{"fertig", "warte...", "programmiere Dämpfung...", checked, "Pause...",
                                           "programmiere Abfallzeit...", checked, "warte...",
                                           "programmiere Dämpfung...", unchecked, "Pause...",
                                           "programmiere Abfallzeit...", unchecked}));

    const QRect window(QPoint(0, 0), ClientArea);
    for (const auto& shown : status.shown) {
        SCOPED_TRACE(shown.text.toStdString());
        const QFontMetrics metrics(ui.Label1->font());
        EXPECT_GE(shown.textRoom.width(), metrics.horizontalAdvance(shown.text));
        EXPECT_GE(shown.textRoom.height(), metrics.height());
        EXPECT_EQ(shown.geometry.topLeft(), QPoint(80, 166)) << "the left edge stays where it is";
        EXPECT_TRUE(window.contains(shown.geometry)) << "inside the client area";
        EXPECT_FALSE(shown.geometry.intersects(ui.Button1->geometry())) << "not under \"senden\"";
        EXPECT_FALSE(shown.geometry.intersects(ui.Button2->geometry())) << "not under \"beenden\"";
    }
}

// The contrast of two colours as the web's accessibility guidelines define
// it: 1 for equal colours, 21 for black on white.
double Contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any painted pixel of `area` (in the widget) has
// against `background`: a stroke that stands out gives it, however thin.
double StrongestContrast(QWidget* widget, const QRect& area, const QColor& background)
{
    const QImage image = widget->grab().toImage();
    double strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y))
                strongest = std::max(strongest, Contrast(image.pixelColor(x, y), background));
    return strongest;
}

// Dark palettes as GNOME's Adwaita dark and qt6ct's "darker" give them.
struct DarkPalette {
    const char* name;
    QColor window, text, base;
};

class AppPalette {
public:
    explicit AppPalette(const QPalette& palette) : saved_(QApplication::palette()) { QApplication::setPalette(palette); }
    ~AppPalette() { QApplication::setPalette(saved_); }

private:
    QPalette saved_;
};

// On a dark palette the range label that is not marked is painted in the
// palette's text colour, red stays red, and the indicators stand out from
// the window; on a light one the colours are the form's own: red and black.
TEST(WindowLayout, RangeLabelsAndIndicatorsReadOnEveryPalette)
{
    const DarkPalette darks[] = {
        {"Adwaita dark", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x2d, 0x2d, 0x2d)},
        {"qt6ct darker", QColor(0x42, 0x42, 0x42), QColor(0xf0, 0xf0, 0xf0), QColor(0x3c, 0x3c, 0x3c)},
    };
    for (const DarkPalette& dark : darks) {
        SCOPED_TRACE(dark.name);
        QPalette palette(dark.window);
        palette.setColor(QPalette::WindowText, dark.text);
        palette.setColor(QPalette::Text, dark.text);
        palette.setColor(QPalette::ButtonText, dark.text);
        palette.setColor(QPalette::Base, dark.base);
        AppPalette applied(palette);
        Rig rig;
        const Ui::TForm1& ui = rig.ui();
        QTest::mouseClick(ui.Daempfung1, Qt::LeftButton); // marks "Data In"
        EXPECT_EQ(ui.Label2->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_EQ(ui.Label3->palette().color(QPalette::WindowText), dark.text) << "the palette's text colour";

        const double label = StrongestContrast(ui.Label3, ui.Label3->rect(), dark.window);
        const auto indicator = [](QAbstractButton* button, QStyle::SubElement element) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            return button->style()->subElementRect(element, &option, button);
        };
        const double check = StrongestContrast(
            ui.Daempfung_check, indicator(ui.Daempfung_check, QStyle::SE_CheckBoxIndicator), dark.window);
        const double radio = StrongestContrast(
            ui.Abfallzeit1, indicator(ui.Abfallzeit1, QStyle::SE_RadioButtonIndicator), dark.window);
        std::printf("%s: unmarked range label %.1f:1, check box %.1f:1, radio button %.1f:1 against the window\n",
                    dark.name, label, check, radio);
        EXPECT_GE(label, 4.5) << "text reads at 4.5:1";
        EXPECT_GE(check, 3.0) << "a control's outline stands out at 3:1";
        EXPECT_GE(radio, 3.0) << "a control's outline stands out at 3:1";
    }

    Rig light;
    ASSERT_LT(light.form->palette().color(QPalette::WindowText).lightness(),
              light.form->palette().color(QPalette::Window).lightness())
        << "Qt's own palette is light";
    for (QRadioButton* step : {light.ui().Daempfung1, light.ui().Daempfung7}) {
        QTest::mouseClick(step, Qt::LeftButton);
        const bool dataIn = step == light.ui().Daempfung1;
        EXPECT_EQ((dataIn ? light.ui().Label2 : light.ui().Label3)->palette().color(QPalette::WindowText),
                  QColor(255, 0, 0));
        EXPECT_EQ((dataIn ? light.ui().Label3 : light.ui().Label2)->palette().color(QPalette::WindowText),
                  QColor(0, 0, 0));
    }
}

} // namespace
