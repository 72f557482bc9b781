/*
 * Tests the fixed-size client roster. Touch gives each new address-and-port pair the lowest free
 * slot, or NO_SLOT when the table is full. Tick counts down each slot's time to live and frees the
 * slot when it runs out. A later Touch from that client resets the count to CLIENT_TTL. Slots
 * freed this way are handed out again, with an empty presence record. Out-of-range indexes are
 * rejected by the accessors.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CClientList.h"
#include "UdpPeer.h"

namespace {

// Gives client n the address 10.0.0.n on nPort; the family comes from LoopbackAddress.
sockaddr_in Client(int n, int nPort = 5000) {
    sockaddr_in addr = LoopbackAddress(nPort);
    addr.sin_addr.s_addr = htonl(0x0A000000u + static_cast<uint32_t>(n));
    return addr;
}

TEST(ClientList, FillsInArrivalOrderUntilFull) {
    CClientList roster;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        EXPECT_EQ(roster.Touch(Client(i + 1)), i);
    }
    // A full roster refuses a newcomer and does not list it afterwards.
    EXPECT_EQ(roster.Touch(Client(99)), NO_SLOT);
    EXPECT_EQ(roster.Find(Client(99)), NO_SLOT);
    // Client(5) arrived fifth, so it holds slot 4.
    EXPECT_EQ(roster.Find(Client(5)), 4);
}

TEST(ClientList, SameAddressTwoPortsTakesTwoSlots) {
    CClientList roster;
    EXPECT_EQ(roster.Touch(Client(1, 5000)), 0);
    EXPECT_EQ(roster.Touch(Client(1, 5001)), 1);
    // Touching a known client returns its existing slot and does not take a new one.
    EXPECT_EQ(roster.Touch(Client(1, 5000)), 0);  // a known client keeps its slot
    sockaddr_in probe = Client(1, 5001);
    probe.sin_family = 0;  // family and padding are not compared
    EXPECT_EQ(roster.Find(probe), 1);
}

TEST(ClientList, TimeToLiveListsFourTicksAndFreesAtTheFifth) {
    CClientList roster;
    roster.Touch(Client(1));
    ClientSlot slot;
    // With CLIENT_TTL starting at its full value, the slot survives four ticks and is freed at the
    // fifth.
    for (int nTick = 1; nTick <= 4; ++nTick) {
        roster.Tick();
        EXPECT_TRUE(roster.GetSlot(0, slot)) << nTick;
    }
    roster.Tick();
    EXPECT_FALSE(roster.GetSlot(0, slot));
    EXPECT_EQ(roster.Find(Client(1)), NO_SLOT);
}

TEST(ClientList, HelloResetsTimeToLive) {
    CClientList roster;
    roster.Touch(Client(1));
    roster.Tick();
    roster.Tick();
    roster.Touch(Client(1));
    ClientSlot slot;
    ASSERT_TRUE(roster.GetSlot(0, slot));
    EXPECT_EQ(slot.nTimeToLive, CLIENT_TTL);
}

TEST(ClientList, FreedSlotIsReusedLowestFirst) {
    CClientList roster;
    for (int i = 0; i < 6; ++i) {
        roster.Touch(Client(i + 1));
    }
    // Five ticks pass without a hello from slot 3, which is enough to free it, while every other
    // slot is refreshed after each tick.
    for (int t = 0; t < 5; ++t) {  // everyone but slot 3 keeps saying hello
        roster.Tick();
        for (int i = 0; i < 6; ++i) {
            if (i != 3) {
                roster.Touch(Client(i + 1));
            }
        }
    }
    EXPECT_EQ(roster.Find(Client(4)), NO_SLOT);
    // Slot 3 is the only free slot and is below any unused one, so the newcomer takes it.
    EXPECT_EQ(roster.Touch(Client(50)), 3);
    ClientSlot slot;
    ASSERT_TRUE(roster.GetSlot(3, slot));
    EXPECT_EQ(slot.addr.sin_family, AF_INET);
    EXPECT_EQ(slot.addr.sin_addr.s_addr, Client(50).sin_addr.s_addr);
}

TEST(ClientList, TickOnEmptyRosterAndOutOfRangeIndexes) {
    CClientList roster;
    roster.Tick();
    ClientSlot slot;
    // Checks -1 and MAX_CLIENTS, one past each end of the table.
    for (int i = -1; i <= MAX_CLIENTS; ++i) {
        EXPECT_FALSE(roster.GetSlot(i, slot)) << i;
    }
    SRosterSnapshot snap = roster.Snapshot();
    for (bool bInUse : snap.abInUse) {
        EXPECT_FALSE(bInUse);
    }
    PresenceRecord rec{};
    rec.bListen = 1;
    roster.SetPresence(MAX_CLIENTS, rec);  // ignored, not written past the table
    roster.SetPresence(2, rec);
    EXPECT_EQ(roster.GetPresence(2).bListen, 1);
}

// A slot freed by silence and taken by a newcomer holds the newcomer alone: the roster never
// shows it under the name of the party that left.
TEST(ClientList, NewcomerInAFreedSlotStartsWithoutTheLeaversRecord) {
    CClientList roster;
    ASSERT_EQ(roster.Touch(Client(1)), 0);
    PresenceRecord rec{};
    std::memcpy(rec.szName, "Leaver", 6);
    rec.bListen = 1;
    roster.SetPresence(0, rec);
    // CLIENT_TTL + 1 ticks is enough to free the slot.
    for (int nTick = 0; nTick <= CLIENT_TTL; ++nTick) {
        roster.Tick();
    }
    SRosterRecords aRecords;
    EXPECT_FALSE(roster.Snapshot(aRecords).abInUse[0]);
    EXPECT_EQ(aRecords[0].szName[0], '\0');  // a free slot shows no record

    // The newcomer takes slot 0 again, but with a blank record, not the leaver's name or listen
    // flag.
    ASSERT_EQ(roster.Touch(Client(2)), 0);
    const SRosterSnapshot snap = roster.Snapshot(aRecords);
    EXPECT_TRUE(snap.abInUse[0]);
    EXPECT_EQ(snap.aAddr[0].sin_addr.s_addr, Client(2).sin_addr.s_addr);
    EXPECT_EQ(aRecords[0].szName[0], '\0');
    EXPECT_EQ(aRecords[0].bListen, 0);
    EXPECT_EQ(roster.GetPresence(0).bListen, 0);
}

}  // namespace
