#pragma once

#include <cstdint>

// Blocks the calling thread for a number of milliseconds.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::int32_t milliseconds) = 0;
};

// Sleeps on the monotonic clock, so a change of the wall clock during a
// pattern does not stretch or cut a gap.
class SystemSleeper final : public Sleeper {
public:
    void Sleep(std::int32_t milliseconds) override;
};
