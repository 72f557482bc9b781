/*
 * Keeps the roster in a fixed array of parties guarded by one mutex, and a slot counts as in use
 * while its address family is nonzero. Touch claims or refreshes slots as senders are heard, and
 * Tick ages them and frees those that expire. The snapshot calls copy addresses and records out
 * under the lock, so a fan-out can send without holding it.
 */
#include "CClientList.h"

namespace {
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
bool InUse(const ClientSlot& slot) {
    return slot.addr.sin_family != 0;
}
}  // namespace

CClientList::CClientList() {
    m_aParties.fill(SParty{});
}

int CClientList::Find(const sockaddr_in& addr) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (InUse(m_aParties[i].slot) && SameEndpoint(m_aParties[i].slot.addr, addr)) {
            return i;
        }
    }
    return NO_SLOT;
}

int CClientList::Touch(const sockaddr_in& addr) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The first free slot is only remembered while the scan goes on, because a slot further up may
    // already hold this sender; a known sender is never given a second slot.
    int nFree = NO_SLOT;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        ClientSlot& slot = m_aParties[i].slot;
        if (!InUse(slot)) {
            if (nFree == NO_SLOT) {
                nFree = i;
            }
        } else if (SameEndpoint(slot.addr, addr)) {
            slot.nTimeToLive = CLIENT_TTL;
            return i;
        }
    }
    if (nFree != NO_SLOT) {
        SParty& party = m_aParties[nFree];
        // The whole party is reset, so the previous occupant's presence record does not carry
        // over.
        party = SParty{};
        party.slot.addr.sin_family = AF_INET;
        party.slot.addr.sin_port = addr.sin_port;
        party.slot.addr.sin_addr = addr.sin_addr;
        party.slot.nTimeToLive = CLIENT_TTL;
    }
    return nFree;
}

void CClientList::Tick() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (SParty& party : m_aParties) {
        // With CLIENT_TTL 4, a party heard once goes 4, 3, 2, 1, 0 over four ticks and is freed on
        // the fifth unless Touch restores 4 meanwhile. A free slot already at 0 is simply marked
        // free again.
        if (party.slot.nTimeToLive != 0) {
            --party.slot.nTimeToLive;
        } else {
            // Freeing leaves the presence record in place; Snapshot(aRecords) reports it as zero
            // and Touch clears it on reuse.
            party.slot.addr.sin_family = 0;
        }
    }
}

bool CClientList::GetSlot(int nIndex, ClientSlot& slot) const {
    // The index is checked before locking, so an out-of-range call never takes the lock.
    if (nIndex < 0 || nIndex >= MAX_CLIENTS) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    slot = m_aParties[nIndex].slot;
    return InUse(slot);
}

SRosterSnapshot CClientList::Snapshot() const {
    SRosterSnapshot snap;
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        snap.aAddr[i] = m_aParties[i].slot.addr;
        snap.abInUse[i] = InUse(m_aParties[i].slot);
    }
    return snap;
}

SRosterSnapshot CClientList::Snapshot(SRosterRecords& aRecords) const {
    SRosterSnapshot snap;
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        snap.aAddr[i] = m_aParties[i].slot.addr;
        snap.abInUse[i] = InUse(m_aParties[i].slot);
        // A free slot's leftover record is reported as a zero record.
        aRecords[i] = snap.abInUse[i] ? m_aParties[i].presence : PresenceRecord{};
    }
    return snap;
}

void CClientList::SetPresence(int nIndex, const PresenceRecord& rec) {
    if (nIndex < 0 || nIndex >= MAX_CLIENTS) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_aParties[nIndex].presence = rec;
}

PresenceRecord CClientList::GetPresence(int nIndex) const {
    PresenceRecord rec{};
    if (nIndex >= 0 && nIndex < MAX_CLIENTS) {
        std::lock_guard<std::mutex> guard(m_lock);
        rec = m_aParties[nIndex].presence;
    }
    return rec;
}

void CClientList::ClearPresence() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (SParty& party : m_aParties) {
        party.presence = PresenceRecord{};
    }
}

void CClientList::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aParties.fill(SParty{});
}
