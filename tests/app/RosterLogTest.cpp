// The server's event log: one line for each join, leave, rename and change of the channel, and
// nothing on a tick that changed nothing (the status text's moving holder mark included).

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CRosterLog.h"
#include "CUdpSocket.h"
#include "Cp932.h"
#include "SessionContext.h"

namespace {

// Builds an IPv4 address from dotted text, with the port in network byte order.
sockaddr_in Address(const char* pszIp, int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    inet_pton(AF_INET, pszIp, &addr.sin_addr);
    return addr;
}

// The view is taken by value and returned changed, so each step builds on an earlier view without
// altering it.
SRosterView With(SRosterView view, int nSlot, const char* pszIp, int nPort,
                 const char* pszNameUtf8) {
    view.abInUse[nSlot] = true;
    view.aAddr[nSlot] = Address(pszIp, nPort);
    view.aszName[nSlot] = Utf8ToCp932(pszNameUtf8);
    return view;
}

// One CRosterLog sees every step in order, and each Update is judged against the view before it.
// Repeating bobTalks yields nothing. A new address in a used slot is logged as a leave and then a
// join, not as a rename. A holder leaving yields its leave and then "channel free".
TEST(RosterLog, NamesEachChangeOnce) {
    const SRosterView empty;
    const SRosterView alice = With(empty, 0, "10.0.0.1", 5000, "alice");
    const SRosterView both = With(alice, 3, "10.0.0.2", 6000, "ボブ");
    SRosterView bobTalks = both;
    bobTalks.nHolder = 3;
    // The address stays the same and only the name changes, so this is logged as a rename.
    SRosterView renamed = With(bobTalks, 0, "10.0.0.1", 5000, "alice2");
    const SRosterView moved = With(renamed, 0, "10.0.0.9", 5000, "alice2");
    SRosterView bobLeft = moved;
    bobLeft.abInUse[3] = false;
    bobLeft.nHolder = NO_SLOT;

    const struct {
        const char* pszWhat;
        SRosterView view;
        std::vector<std::string> lines;
    } aSteps[] = {
        {"nobody", empty, {}},
        {"alice joins", alice, {"client joined: \"alice\" (10.0.0.1:5000)"}},
        {"bob joins", both, {"client joined: \"ボブ\" (10.0.0.2:6000)"}},
        {"bob talks", bobTalks, {"channel taken by \"ボブ\" (10.0.0.2:6000)"}},
        {"bob still talks", bobTalks, {}},
        {"alice renames", renamed, {"client renamed: \"alice\" is now \"alice2\" (10.0.0.1:5000)"}},
        {"another address in alice's slot",
         moved,
         {"client left: \"alice2\" (10.0.0.1:5000)", "client joined: \"alice2\" (10.0.0.9:5000)"}},
        {"bob leaves while holding",
         bobLeft,
         {"client left: \"ボブ\" (10.0.0.2:6000)", "channel free"}},
    };
    CRosterLog log;
    for (const auto& step : aSteps) {
        EXPECT_EQ(log.Update(step.view), step.lines) << step.pszWhat;
    }
}

// Touch takes a slot for the address, and a negative result would mean no slot was taken.
TEST(RosterLog, ViewReadsTheSessionRoster) {
    CSessionContext ctx;
    const int nSlot = ctx.m_ClientList.Touch(Address("127.0.0.1", 40000));
    ASSERT_GE(nSlot, 0);
    PresenceRecord rec{};
    // rec{} zeroes the record first, so every byte of the name after the five copied stays zero.
    std::memcpy(rec.szName, "probe", 5);
    ctx.m_ClientList.SetPresence(nSlot, rec);
    ctx.m_Floor.Set(nSlot, 0);  // a holder whose time ran out holds nothing
    EXPECT_EQ(SRosterView::Of(ctx).nHolder, NO_SLOT);
    ctx.m_Floor.Set(nSlot, FLOOR_HOLD);
    const SRosterView view = SRosterView::Of(ctx);
    EXPECT_EQ(view.nHolder, nSlot);
    EXPECT_TRUE(view.abInUse[nSlot]);
    EXPECT_EQ(view.aszName[nSlot], "probe");
    EXPECT_EQ(ntohs(view.aAddr[nSlot].sin_port), 40000);
}

}  // namespace
