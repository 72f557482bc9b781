#pragma once
#include <cstdint>

// Whole milliseconds since the system started (CLOCK_MONOTONIC), wrapping as a 32-bit value
// after about 49.7 days like the platform's tick count.
uint32_t GetTickCount();

// CLOCK_MONOTONIC in nanoseconds, for pacing and for aligning recordings of different processes.
int64_t MonotonicNanos();
