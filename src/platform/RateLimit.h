#pragma once
// "At most once per interval" for log lines that could otherwise repeat on every datagram or
// audio block. Times are a millisecond tick that may wrap around (GetTickCount).
//
// Thread rules: one thread at a time; each user keeps its own. Nothing is allocated.

#include <cstdint>

inline constexpr uint32_t ONCE_A_MINUTE_MS = 60000;

class CRateLimit {
public:
    explicit constexpr CRateLimit(uint32_t nIntervalMs = ONCE_A_MINUTE_MS)
        : m_nIntervalMs(nIntervalMs) {}

    // Never taken, or the interval has passed since it last was.
    bool Due(uint32_t nNowMs) const { return !m_bTaken || nNowMs - m_nTakenMs >= m_nIntervalMs; }
    // Starts a new interval now (a caller that finds nothing to say when due does not take it).
    void Take(uint32_t nNowMs) {
        m_bTaken = true;
        m_nTakenMs = nNowMs;
    }
    // Due and taken at once: true the first time, then once per interval.
    bool Allow(uint32_t nNowMs) {
        if (!Due(nNowMs)) {
            return false;
        }
        Take(nNowMs);
        return true;
    }
    bool Taken() const { return m_bTaken; }
    uint32_t SinceTakenMs(uint32_t nNowMs) const { return nNowMs - m_nTakenMs; }

private:
    uint32_t m_nIntervalMs;
    uint32_t m_nTakenMs = 0;
    bool m_bTaken = false;
};
