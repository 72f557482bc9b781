/*
 * Reads CLOCK_MONOTONIC. The tick count is that value in whole milliseconds, truncated to 32 bits.
 */
#include "TickCount.h"

#include <ctime>

int64_t MonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(MonotonicNanos() / 1000000);
}
