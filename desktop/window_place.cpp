/*
 * Keeps a frame's corner if one area holds the whole frame, else fits each axis separately into
 * the primary area.
 */
#include "desktop/window_place.h"

#include <algorithm>

namespace {

// The frame's start on one axis inside [areaStart, areaStart + areaLength).
int Fit(int wanted, int length, int areaStart, int areaLength)
{
    // Must precede the clamp, whose bounds would otherwise cross.
    if (length >= areaLength)
        return areaStart;
    // Wanted 1800, length 400, area 0 to 1920: 1520.
    return std::clamp(wanted, areaStart, areaStart + areaLength - length);
}

} // namespace

QPoint PlaceFrame(const QRect& wanted, const std::vector<QRect>& availableAreas, const QRect& primaryArea)
{
    for (const QRect& area : availableAreas)
        if (area.contains(wanted))
            return wanted.topLeft();
    return {Fit(wanted.x(), wanted.width(), primaryArea.x(), primaryArea.width()),
            Fit(wanted.y(), wanted.height(), primaryArea.y(), primaryArea.height())};
}
