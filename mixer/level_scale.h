#pragma once

#include <cstdint>

// Maps one channel of a card's volume control, raw range min..max, onto the
// 0..65535 scale of the mixer component, and back.
//
// A card with fewer steps than the scale cannot hold every level: 65000 on a
// control of 32 steps becomes step 31, which reads back as 65535. So the
// scale remembers the raw value the last level it wrote turned into, and
// while the card still holds that raw value it reads back as the level that
// was written. Otherwise a guard holding 65000 would write it again on every
// tick, for ever.
class LevelScale {
public:
    static constexpr std::int32_t Max = 65535;

    LevelScale(long rawMin, long rawMax) : min_(rawMin), max_(rawMax) {}

    // The raw value to write for a level; levels outside 0..65535 are taken
    // as the nearest end, as the card would.
    long ToRaw(std::int32_t level) const;
    // Notes that `level` was written as `raw`.
    void Wrote(long raw, std::int32_t level);
    std::int32_t ToLevel(long raw) const;

private:
    long min_;
    long max_;
    bool haveWritten_ = false;
    long writtenRaw_ = 0;
    std::int32_t writtenLevel_ = 0;
};
