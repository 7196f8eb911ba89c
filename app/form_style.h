#pragma once

#include <QCursor>
#include <QPalette>
#include <QProxyStyle>

// The pointer over the window while a pattern goes out: the desktop's busy
// pointer, except on native Wayland. There Qt 6.4 animates a themed
// pointer from the compositor's frame callback and replaces that callback
// from inside its own handler, which frees the handler while it runs: the
// tool crashed a few seconds into the wait. A still picture of an
// hourglass takes no frame callbacks.
QCursor BusyPointer();

// A dark palette draws light text on a dark window.
bool IsDarkPalette(const QPalette& palette);

// The form's check boxes and radio buttons were laid out for a 13-pixel
// indicator with a 4-pixel gap before the caption. Desktop styles draw both
// wider, which would clip captions such as "Dämpfung programmieren". This
// style keeps the user's style for everything else and gives the buttons
// those metrics. In a dark palette it outlines the indicators in the text's
// colour: desktop styles outline them a shade darker than the window, which
// is all but invisible there.
class FormStyle final : public QProxyStyle {
public:
    FormStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};
