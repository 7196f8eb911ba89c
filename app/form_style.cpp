#include "app/form_style.h"

#include <QApplication>
#include <QStyleFactory>

namespace {
constexpr int IndicatorSize = 13;
constexpr int CaptionGap = 4;
} // namespace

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
