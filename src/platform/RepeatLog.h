#pragma once
// A failure that can repeat on every audio block (writes to a playback device that never opened,
// on a server without a sound card) is logged the first time and then summarised at most once
// per interval, so a headless machine never floods the system log.
//
// Thread rules: one thread at a time calls Log (each user keeps its own instance per thread).
// Nothing is allocated after construction.

#include <cstdint>

#include "RateLimit.h"

class CRepeatLog {
public:
    // szFormat: a diagnostics-log format with one %d, the failure's code.
    explicit CRepeatLog(const char* szFormat, uint32_t nIntervalMs = ONCE_A_MINUTE_MS);

    // Logs the first occurrence at once; later ones are counted and reported as
    // "<format> (%d more in %d s)" once the interval has passed since the last line.
    void Log(int nCode);
    // Occurrences since construction (for tests and summaries).
    uint32_t Count() const { return m_nTotal; }

private:
    const char* m_szFormat;
    char m_szSummary[256];
    CRateLimit m_lineLimit;  // one line per interval
    uint32_t m_nTotal = 0;
    uint32_t m_nSinceLine = 0;  // occurrences not yet reported
};
