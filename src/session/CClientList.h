#pragma once
// The server's roster: up to 16 remote parties, each identified by its slot index 0..15 and kept
// as one record (address, liveness, the presence record it last announced). A slot taken by a new
// address starts a fresh party: nothing of the one that left before carries over.
//
// Thread rules: the socket thread touches and finds senders and writes presence records, the GUI
// thread ticks and lists, the capture thread fans voice out. One small lock guards the slots and
// the records; it is held only for field reads and writes, never across a send.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "PacketTypes.h"

constexpr int MAX_CLIENTS = 16;
constexpr int CLIENT_TTL = 4;  // presence ticks
// "Not in the roster": a value of its own, never a slot index nor the operator's FLOOR_OPERATOR.
constexpr int NO_SLOT = -2;

struct ClientSlot {
    sockaddr_in addr;     // family AF_INET while in use, 0 while free
    int32_t nTimeToLive;  // presence ticks left before the slot is freed
};

// The in-use slots' addresses at one moment, for a fan-out outside the lock.
struct SRosterSnapshot {
    std::array<sockaddr_in, MAX_CLIENTS> aAddr{};
    std::array<bool, MAX_CLIENTS> abInUse{};
};

// The presence records of the same moment, index-parallel to a snapshot's slots.
using SRosterRecords = std::array<PresenceRecord, MAX_CLIENTS>;

class CClientList {
public:
    CClientList();

    // Lowest in-use slot with the sender's address and port (family and padding not compared),
    // or NO_SLOT.
    int Find(const sockaddr_in& addr) const;
    // Refreshes the sender's slot, or takes the lowest free slot; NO_SLOT when the roster is
    // full.
    int Touch(const sockaddr_in& addr);
    // One presence tick: each in-use slot loses a tick of life; one found at 0 is freed.
    void Tick();

    // Copies slot nIndex (0..15); false when it is free or the index is out of range.
    bool GetSlot(int nIndex, ClientSlot& slot) const;
    SRosterSnapshot Snapshot() const;
    // The slots and each in-use slot's record, taken together (a free slot's record is zero).
    SRosterSnapshot Snapshot(SRosterRecords& aRecords) const;

    // The presence records, index-parallel to the slots (g_aPresence).
    void SetPresence(int nIndex, const PresenceRecord& rec);
    PresenceRecord GetPresence(int nIndex) const;
    void ClearPresence();
    // Frees every slot and clears every record.
    void Clear();

private:
    // One remote party: where it is, how long it lives without a hello, what it announced.
    struct SParty {
        ClientSlot slot;
        PresenceRecord presence;
    };

    mutable std::mutex m_lock;
    std::array<SParty, MAX_CLIENTS> m_aParties;
};
