/*
 * Turns snapshots of the client roster and the channel holder into UTF-8 log lines.
 * SRosterView::Of copies one tick's state out of the session context. CRosterLog::Update compares
 * it with the view it kept from the previous call and then stores it. The first Update compares
 * against an empty view, so every slot in use is reported as joined.
 */
#include "CRosterLog.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "Cp932.h"
#include "SessionContext.h"

namespace {

std::string AddressText(const sockaddr_in& addr) {
    char szAddr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof szAddr);
    char szText[INET_ADDRSTRLEN + 8];
    std::snprintf(szText, sizeof szText, "%s:%u", szAddr,
                  static_cast<unsigned>(ntohs(addr.sin_port)));
    return szText;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Quoted(const std::string& szCp932) {
    std::string sz(1, '"');
    sz.append(Cp932ToUtf8(szCp932)).append(1, '"');
    return sz;
}

// FLOOR_OPERATOR is not a slot, so it gets a fixed label instead of a name and address.
std::string Who(const SRosterView& view, int nSlot) {
    if (nSlot == FLOOR_OPERATOR) {
        return "the server's operator";
    }
    std::string szWho = Quoted(view.aszName[nSlot]);
    szWho.append(" (").append(AddressText(view.aAddr[nSlot])).append(")");
    return szWho;
}

bool IsSlot(int n) {
    return n >= 0 && n < MAX_CLIENTS;
}

}  // namespace

// The name is copied with strnlen, so a name that fills the whole field without a terminator is
// still cut at the field's size. A zero floor timer makes the holder NO_SLOT, whatever Holder()
// returns.
SRosterView SRosterView::Of(CSessionContext& ctx) {
    SRosterView view;
    const SRosterSnapshot slots = ctx.m_ClientList.Snapshot();
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        view.abInUse[i] = slots.abInUse[i];
        view.aAddr[i] = slots.aAddr[i];
        if (slots.abInUse[i]) {
            const PresenceRecord rec = ctx.m_ClientList.GetPresence(i);
            view.aszName[i].assign(rec.szName, strnlen(rec.szName, sizeof rec.szName));
        }
    }
    const int nHolder = ctx.m_Floor.Holder();
    view.nHolder = ctx.m_Floor.Timer() != 0 ? nHolder : NO_SLOT;
    return view;
}

// A slot that stays in use but changes address counts as a leave followed by a join. A rename is
// reported only for a slot that neither joined nor moved. The leave line uses the previous view's
// name and address, since the slot may be empty now.
std::vector<std::string> CRosterLog::Update(const SRosterView& now) {
    std::vector<std::string> lines;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        const bool bWas = m_last.abInUse[i];
        const bool bIs = now.abInUse[i];
        const bool bMoved = bWas && bIs && !SameAddress(m_last.aAddr[i], now.aAddr[i]);
        if (bWas && (!bIs || bMoved)) {
            lines.push_back("client left: " + Who(m_last, i));
        }
        if (bIs && (!bWas || bMoved)) {
            lines.push_back("client joined: " + Who(now, i));
        } else if (bIs && m_last.aszName[i] != now.aszName[i]) {
            lines.push_back("client renamed: " + Quoted(m_last.aszName[i]) + " is now " +
                            Who(now, i));
        }
    }
    if (now.nHolder != m_last.nHolder) {
        // Any new holder that is neither a valid slot nor the operator, including NO_SLOT, is
        // logged as "channel free".
        if (IsSlot(now.nHolder) || now.nHolder == FLOOR_OPERATOR) {
            lines.push_back("channel taken by " + Who(now, now.nHolder));
        } else {
            lines.push_back("channel free");
        }
    }
    m_last = now;
    return lines;
}
