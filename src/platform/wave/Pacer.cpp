/*
 * Sleeps a device thread against an absolute timeline measured from Begin.
 */
#include "Pacer.h"

#include <cerrno>
#include <ctime>

#include "TickCount.h"

int64_t CPacer::Begin(uint32_t nFramesPerSec) {
    m_nRate = nFramesPerSec == 0 ? 1 : nFramesPerSec;
    m_nFrames = 0;
    m_nStartNs = MonotonicNanos();
    return m_nStartNs;
}

void CPacer::Advance(int nFrames) {
    m_nFrames += nFrames;
    // For example, 480 frames at 48000 Hz are due 10 ms after the start.
    const int64_t nDueNs = m_nStartNs + m_nFrames * 1000000000LL / m_nRate;
    timespec due{};
    due.tv_sec = static_cast<time_t>(nDueNs / 1000000000LL);
    due.tv_nsec = static_cast<long>(nDueNs % 1000000000LL);
    // The deadline is absolute, so a signal only repeats the same wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}
