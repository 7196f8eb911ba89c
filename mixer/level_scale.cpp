/*
 * Converts linearly between raw values and levels, except that the raw value last noted by Wrote
 * reads back as its level.
 */
#include "mixer/level_scale.h"

#include <algorithm>
#include <cmath>

long LevelScale::ToRaw(std::int32_t level) const
{
    const double share = std::clamp(level, 0, Max) / static_cast<double>(Max);
    return min_ + std::lround(share * static_cast<double>(max_ - min_));
}

void LevelScale::Wrote(long raw, std::int32_t level)
{
    haveWritten_ = true;
    writtenRaw_ = raw;
    writtenLevel_ = level;
}

std::int32_t LevelScale::ToLevel(long raw) const
{
    if (haveWritten_ && raw == writtenRaw_)
        return writtenLevel_;
    if (max_ <= min_)
        return 0;
    // On 0..100, level 1000 becomes raw 2, which without Wrote reads back as 1311.
    const double share = static_cast<double>(raw - min_) / static_cast<double>(max_ - min_);
    return static_cast<std::int32_t>(std::lround(share * Max));
}
