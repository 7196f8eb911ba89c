#include "tone/sleeper.h"

#include <cerrno>
#include <ctime>

void SystemSleeper::Sleep(std::int32_t milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000L;
    }
    // An absolute deadline: a signal that interrupts the wait does not
    // lengthen it when the wait is resumed.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
