#include "CAdpcmChain.h"

#include <algorithm>
#include <cstddef>

using std::size_t;

int CAdpcmChain::Add(const SChainLink& link, Events& aOut) {
    int nOut = 0;
    if (!m_bStarted || link.head == m_expected) {
        Place(link, aOut, nOut);
        PlaceWaitingRun(aOut, nOut);
        return nOut;
    }
    // A block of a repeated state (digital silence) whose state was placed only long ago is not
    // late: the block that led back into silence was lost, and this one starts the silence after
    // it. It waits like any block after a missing one.
    const bool bRepeated = link.head == link.end;
    if (IsRecentEnd(link.head, bRepeated ? REPEATED_RECENT_ENDS : RECENT_ENDS)) {
        aOut[static_cast<size_t>(nOut++)] = SChainEvent{link.nHandle, 0, true};
        return nOut;
    }
    if (m_nWaiting == MAX_WAITING) {
        nOut += SkipMissing(aOut);
        // Skipping placed the oldest run; the new block may follow it directly.
        if (link.head == m_expected) {
            Place(link, aOut, nOut);
            PlaceWaitingRun(aOut, nOut);
            return nOut;
        }
    }
    m_aWaiting[static_cast<size_t>(m_nWaiting++)] = link;
    return nOut;
}

int CAdpcmChain::SkipMissing(Events& aOut, int64_t nRunPosition) {
    const int iStart = OldestRunStart();
    if (iStart < 0) {
        return 0;
    }
    int nOut = 0;
    const SChainLink link = m_aWaiting[static_cast<size_t>(iStart)];
    Remove(iStart);
    ++m_nNext;  // the block that was never seen
    NotBefore(nRunPosition);
    Place(link, aOut, nOut);
    PlaceWaitingRun(aOut, nOut);
    return nOut;
}

int CAdpcmChain::NextRunHandle() const {
    const int iStart = OldestRunStart();
    return iStart < 0 ? -1 : m_aWaiting[static_cast<size_t>(iStart)].nHandle;
}

void CAdpcmChain::NotBefore(int64_t nPosition) {
    m_nNext = nPosition > m_nNext ? nPosition : m_nNext;
}

void CAdpcmChain::Place(const SChainLink& link, Events& aOut, int& nOut) {
    aOut[static_cast<size_t>(nOut++)] = SChainEvent{link.nHandle, m_nNext++, false};
    m_bStarted = true;
    m_expected = link.end;
    m_aRecentEnds[static_cast<size_t>(m_nRecentNext)] = link.end;
    m_nRecentNext = (m_nRecentNext + 1) % RECENT_ENDS;
    if (m_nRecentEnds < RECENT_ENDS) {
        ++m_nRecentEnds;
    }
}

void CAdpcmChain::PlaceWaitingRun(Events& aOut, int& nOut) {
    for (bool bFound = true; bFound && m_nWaiting > 0;) {
        bFound = false;
        for (int i = 0; i < m_nWaiting; ++i) {
            if (m_aWaiting[static_cast<size_t>(i)].head == m_expected) {
                const SChainLink link = m_aWaiting[static_cast<size_t>(i)];
                Remove(i);
                Place(link, aOut, nOut);
                bFound = true;
                break;
            }
        }
    }
}

void CAdpcmChain::Remove(int i) {
    for (int k = i; k + 1 < m_nWaiting; ++k) {
        m_aWaiting[static_cast<size_t>(k)] = m_aWaiting[static_cast<size_t>(k + 1)];
    }
    --m_nWaiting;
}

// Whether one of the last nLast placed blocks ended in this state.
bool CAdpcmChain::IsRecentEnd(const SAdpcmState& state, int nLast) const {
    for (int i = 1; i <= std::min(nLast, m_nRecentEnds); ++i) {
        const int nAt = (m_nRecentNext - i + RECENT_ENDS) % RECENT_ENDS;
        if (m_aRecentEnds[static_cast<size_t>(nAt)] == state) {
            return true;
        }
    }
    return false;
}

// The first-arrived waiting block that no other waiting block leads to: the start of a run.
int CAdpcmChain::OldestRunStart() const {
    for (int i = 0; i < m_nWaiting; ++i) {
        bool bHasPredecessor = false;
        for (int k = 0; k < m_nWaiting && !bHasPredecessor; ++k) {
            bHasPredecessor = k != i && m_aWaiting[static_cast<size_t>(k)].end ==
                                            m_aWaiting[static_cast<size_t>(i)].head;
        }
        if (!bHasPredecessor) {
            return i;
        }
    }
    // Every waiting block has a predecessor among them (a loop of repeated states): take the
    // oldest.
    return m_nWaiting > 0 ? 0 : -1;
}
