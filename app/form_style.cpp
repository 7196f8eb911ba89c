/*
 * Provides the busy pointer, the test for a dark palette and a proxy style for check boxes and
 * radio buttons. The style swaps in fixed indicator metrics, lets the base style draw, and then
 * adds an outline on top when the palette is dark.
 */
#include "app/form_style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

namespace {
constexpr int IndicatorSize = 13;
constexpr int CaptionGap = 4;
// Enough of the text's colour to stand out from a dark window at 3:1 or
// more, as a control's outline should, without glaring.
constexpr int OutlineAlpha = 200;
} // namespace

QCursor BusyPointer()
{
    if (QGuiApplication::platformName() != QStringLiteral("wayland"))
        return QCursor(Qt::WaitCursor);
    // A 24-pixel hourglass, black on white as pointers are drawn.
    QPixmap picture(24, 24);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath glass;
    // Two halves meeting in a neck 2 pixels wide, x 11 to 13 at y 12, where the hot spot also
    // lies.
    glass.moveTo(5, 2);
    glass.lineTo(19, 2);
    glass.lineTo(13, 12);
    glass.lineTo(19, 22);
    glass.lineTo(5, 22);
    glass.lineTo(11, 12);
    glass.closeSubpath();
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::white);
    painter.drawPath(glass);
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygonF({{8, 21}, {16, 21}, {12, 16}}));
    // Painting must end before the pixmap is handed to the cursor.
    painter.end();
    return QCursor(picture, 12, 12);
}

bool IsDarkPalette(const QPalette& palette)
{
    // Relative, with no fixed threshold: text at 230 on a window at 40 is dark, and equal
    // lightness counts as light.
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness();
}

// QProxyStyle takes ownership of its base, so it gets a new instance of the same name; handing
// over the application's own style object would tie that object's lifetime to this one.
FormStyle::FormStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

int FormStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return IndicatorSize;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return CaptionGap;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void FormStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    // Drawn first, or the base style's indicator would cover the outline.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
    if (!indicator || !IsDarkPalette(option->palette))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
    QColor outline = option->palette.color(QPalette::WindowText);
    outline.setAlpha(OutlineAlpha);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(Qt::NoBrush);
    // A 1-pixel pen is centred on its path, so half a pixel inwards keeps the line inside: 13
    // pixels from 0 give a path from 0.5 to 12.5, covering pixels 0 to 12.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRect(box);
    painter->restore();
}
