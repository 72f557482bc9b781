#pragma once
// The replay windows of the senders heard recently, in a fixed table: kEntries senders, the one
// unheard of longest is forgotten first when a new one arrives. Nothing is allocated after
// construction, whatever arrives.
//
// A forgotten sender starts over with an empty window, so its old datagrams could be accepted
// once more; that needs more than kEntries authentic senders active at once, far above a full
// roster. Thread rules: one thread (the socket thread).

#include <array>
#include <cstddef>
#include <cstdint>

#include "CReplayWindow.h"

class CSenderTable {
public:
    static constexpr size_t kEntries = 64;

    // The window of nSenderId, or null when the sender is not in the table. Does not count as
    // hearing from it, so unauthenticated look-ups cannot keep an entry alive.
    const CReplayWindow* Find(uint64_t nSenderId) const;
    // The window of nSenderId, taking over the least recently heard entry for a new sender, and
    // marks the sender as just heard. Call only for an authentic datagram.
    CReplayWindow& Admit(uint64_t nSenderId);

private:
    int IndexOf(uint64_t nSenderId) const;  // -1 when absent

    std::array<uint64_t, kEntries> m_aSenderIds{};  // 0: a free entry (no sender uses id 0)
    std::array<uint64_t, kEntries> m_aLastHeard{};  // m_nClock when last admitted
    std::array<CReplayWindow, kEntries> m_aWindows{};
    uint64_t m_nClock = 0;  // counts admissions
};
