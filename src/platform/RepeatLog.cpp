/*
 * Logs a repeating failure in full the first time, then counts later occurrences and writes a
 * summary line whenever the rate limit lets one through.
 */
#include "RepeatLog.h"

#include <cstdio>

#include "DebugLog.h"
#include "TickCount.h"

CRepeatLog::CRepeatLog(const char* szFormat, uint32_t nIntervalMs)
    : m_szFormat(szFormat), m_lineLimit(nIntervalMs) {
    std::snprintf(m_szSummary, sizeof m_szSummary, "%s (%%d more in %%d s)", szFormat);
}

void CRepeatLog::Log(int nCode) {
    const uint32_t nNow = GetTickCount();
    if (m_nTotal++ == 0) {
        DebugLog(m_szFormat, nCode);
        m_lineLimit.Take(nNow);
        return;
    }
    ++m_nSinceLine;
    // Read before Allow, so the seconds reported span from the last line to now.
    const uint32_t nElapsed = m_lineLimit.SinceTakenMs(nNow);
    if (m_lineLimit.Allow(nNow)) {
        DebugLog(m_szSummary, nCode, static_cast<int>(m_nSinceLine),
                 static_cast<int>(nElapsed / 1000));
        m_nSinceLine = 0;
    }
}
