#include "CClientList.h"

#include <cstring>

namespace {
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
}  // namespace

CClientList::CClientList() {
    std::memset(m_aSlots.data(), 0, sizeof m_aSlots);
    std::memset(m_aPresence.data(), 0, sizeof m_aPresence);
}

int CClientList::Find(const sockaddr_in& addr) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (m_aSlots[i].addr.sin_family != 0 && SameEndpoint(m_aSlots[i].addr, addr)) {
            return i;
        }
    }
    return NO_SLOT;
}

int CClientList::Touch(const sockaddr_in& addr) {
    std::lock_guard<std::mutex> guard(m_lock);
    int nFree = NO_SLOT;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        ClientSlot& slot = m_aSlots[i];
        if (slot.addr.sin_family == 0) {
            if (nFree == NO_SLOT) {
                nFree = i;
            }
        } else if (SameEndpoint(slot.addr, addr)) {
            slot.nTimeToLive = CLIENT_TTL;
            return i;
        }
    }
    if (nFree != NO_SLOT) {
        ClientSlot& slot = m_aSlots[nFree];
        slot.addr.sin_family = AF_INET;
        slot.addr.sin_port = addr.sin_port;
        slot.addr.sin_addr = addr.sin_addr;
        slot.nTimeToLive = CLIENT_TTL;
    }
    return nFree;
}

void CClientList::Tick() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (ClientSlot& slot : m_aSlots) {
        if (slot.nTimeToLive != 0) {
            --slot.nTimeToLive;
        } else {
            slot.addr.sin_family = 0;
        }
    }
}

bool CClientList::GetSlot(int nIndex, ClientSlot& slot) const {
    if (nIndex < 0 || nIndex >= MAX_CLIENTS) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    slot = m_aSlots[nIndex];
    return slot.addr.sin_family != 0;
}

SRosterSnapshot CClientList::Snapshot() const {
    SRosterSnapshot snap;
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        snap.aAddr[i] = m_aSlots[i].addr;
        snap.abInUse[i] = m_aSlots[i].addr.sin_family != 0;
    }
    return snap;
}

void CClientList::SetPresence(int nIndex, const PresenceRecord& rec) {
    if (nIndex < 0 || nIndex >= MAX_CLIENTS) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_aPresence[nIndex] = rec;
}

PresenceRecord CClientList::GetPresence(int nIndex) const {
    PresenceRecord rec{};
    if (nIndex >= 0 && nIndex < MAX_CLIENTS) {
        std::lock_guard<std::mutex> guard(m_lock);
        rec = m_aPresence[nIndex];
    }
    return rec;
}

void CClientList::ClearPresence() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::memset(m_aPresence.data(), 0, sizeof m_aPresence);
}

void CClientList::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::memset(m_aSlots.data(), 0, sizeof m_aSlots);
    std::memset(m_aPresence.data(), 0, sizeof m_aPresence);
}
