#pragma once
// The server's events for its log: who joined, who left, who took the channel and when it
// became free. The status text is rebuilt every second (and its holder mark moves); this compares
// one roster view with the last and names only what changed, one line each.
//
// Thread rules: one thread (the headless server's tick).

#include <netinet/in.h>

#include <array>
#include <string>
#include <vector>

#include "CClientList.h"

class CSessionContext;

// The roster at one tick: the in-use slots with their addresses and names, and the channel.
struct SRosterView {
    std::array<bool, MAX_CLIENTS> abInUse{};
    std::array<sockaddr_in, MAX_CLIENTS> aAddr{};
    std::array<std::string, MAX_CLIENTS> aszName;  // CP932, as announced
    int nHolder = NO_SLOT;  // the holder's slot, FLOOR_OPERATOR, or NO_SLOT while it is free

    static SRosterView Of(CSessionContext& ctx);
};

class CRosterLog {
public:
    // The lines (UTF-8) that tell what changed since the last call.
    std::vector<std::string> Update(const SRosterView& now);

private:
    SRosterView m_last;
};
