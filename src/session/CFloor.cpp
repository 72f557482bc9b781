/*
 * Decides who holds the channel: every check-and-set of holder and timer runs under m_lock, and
 * Tick counts the hold down, freeing the channel at zero.
 */
#include "CFloor.h"

bool CFloor::TryTakeForSender(int nSlot, int nSlots) {
    if (nSlot < 0 || nSlot >= nSlots) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // An expired timer frees the channel for any slot, even while m_nHolder still names another.
    if (m_nTimer.load() != 0 && m_nHolder.load() != nSlot) {
        return false;
    }
    m_nHolder.store(nSlot);
    m_nTimer.store(FLOOR_HOLD);
    return true;
}

bool CFloor::KeepForOperator() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nHolder.load() != FLOOR_OPERATOR) {
        return false;
    }
    m_nTimer.store(FLOOR_HOLD);
    return true;
}

bool CFloor::TakeForOnAir(bool bServerRole) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Outside the server role, ONAIR takes the channel even from a client.
    if (bServerRole && m_nTimer.load() != 0) {
        return false;
    }
    m_nTimer.store(FLOOR_HOLD);
    m_nHolder.store(FLOOR_OPERATOR);
    return true;
}

int CFloor::Tick() {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = m_nTimer.load();
    if (n > 0) {
        m_nTimer.store(--n);
    }
    return n;
}

void CFloor::Set(int nHolder, int nTimer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nHolder.store(nHolder);
    m_nTimer.store(nTimer);
}
