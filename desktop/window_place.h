#pragma once

#include <QPoint>
#include <QRect>

#include <vector>

// Where a window's frame goes when it opens: at `wanted` when the whole
// frame lies inside the available area (the screen less panels) of one
// monitor, else as near to it as it fits inside the primary monitor's
// available area (at that area's top left when it is smaller than the
// frame). `wanted` is the frame's rectangle at the place asked for.
QPoint PlaceFrame(const QRect& wanted, const std::vector<QRect>& availableAreas, const QRect& primaryArea);
