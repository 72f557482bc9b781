/*
 * Keeps sender ids, replay windows and last-heard stamps in parallel arrays searched linearly.
 * Find only reads them; Admit claims or refreshes an entry.
 */
#include "CSenderTable.h"

int CSenderTable::IndexOf(uint64_t nSenderId) const {
    for (size_t i = 0; i < kEntries; ++i) {
        if (m_aSenderIds[i] == nSenderId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const CReplayWindow* CSenderTable::Find(uint64_t nSenderId) const {
    // Free entries hold id 0, so looking up 0 would otherwise return a free entry's window.
    if (nSenderId == 0) {
        return nullptr;
    }
    const int n = IndexOf(nSenderId);
    return n < 0 ? nullptr : &m_aWindows[static_cast<size_t>(n)];
}

CReplayWindow& CSenderTable::Admit(uint64_t nSenderId) {
    int n = nSenderId == 0 ? -1 : IndexOf(nSenderId);
    if (n < 0) {
        // A free entry has last-heard 0 and so is taken before any sender is evicted.
        size_t nOldest = 0;
        // Ties go to the lowest index, as only a strictly smaller stamp replaces the candidate.
        for (size_t i = 1; i < kEntries; ++i) {
            if (m_aLastHeard[i] < m_aLastHeard[nOldest]) {
                nOldest = i;
            }
        }
        n = static_cast<int>(nOldest);
        m_aSenderIds[nOldest] = nSenderId;
        m_aWindows[nOldest].Reset();
    }
    m_aLastHeard[static_cast<size_t>(n)] = ++m_nClock;
    return m_aWindows[static_cast<size_t>(n)];
}
