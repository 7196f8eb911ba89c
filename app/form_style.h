#pragma once

#include <QProxyStyle>

// The form's check boxes and radio buttons were laid out for a 13-pixel
// indicator with a 4-pixel gap before the caption. Desktop styles draw both
// wider, which would clip captions such as "Dämpfung programmieren". This
// style keeps the user's style for everything else and gives the buttons
// those metrics.
class FormStyle final : public QProxyStyle {
public:
    FormStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};
