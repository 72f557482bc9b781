/*
 * Counts answers in one-second windows and remembers, per sender address, when that sender was
 * last answered. A refused request changes neither, so only answers actually sent use up the
 * budget.
 */
#include "CReplyLimiter.h"

bool CReplyLimiter::Allow(const sockaddr_in& to, uint32_t nNowMs) {
    // Unsigned subtraction keeps this correct when the millisecond tick wraps.
    if (nNowMs - m_nWindowStartMs >= 1000) {
        m_nWindowStartMs = nNowMs;
        m_nInWindow = 0;
    }
    if (m_nInWindow >= kPerSecondTotal) {
        return false;
    }
    // Find the sender, or the slot to reuse: a free one, else the one answered longest ago.
    SEntry* pEntry = nullptr;
    // A free slot wins over any used one. Among used slots the largest age nNowMs - nLastMs wins,
    // so the sender answered longest ago is evicted.
    SEntry* pOldest = &m_aEntries[0];
    for (SEntry& entry : m_aEntries) {
        if (entry.bUsed && entry.nAddr == to.sin_addr.s_addr) {
            pEntry = &entry;
            break;
        }
        if (!entry.bUsed) {
            if (pOldest->bUsed) {
                pOldest = &entry;
            }
        } else if (pOldest->bUsed && nNowMs - entry.nLastMs > nNowMs - pOldest->nLastMs) {
            pOldest = &entry;
        }
    }
    if (pEntry != nullptr && nNowMs - pEntry->nLastMs < kPerSenderIntervalMs) {
        return false;
    }
    if (pEntry == nullptr) {
        pEntry = pOldest;
        pEntry->nAddr = to.sin_addr.s_addr;
        pEntry->bUsed = true;
    }
    pEntry->nLastMs = nNowMs;
    ++m_nInWindow;
    return true;
}
