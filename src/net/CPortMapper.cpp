/*
 * Maps one UDP port on the home router, NAT-PMP first and UPnP IGD second, and keeps the grant in
 * m_mapping so that Renew repeats the method that worked and Remove undoes it. A UPnP router found
 * by discovery stays in m_pUpnp for renewals and removal.
 */
#include "CPortMapper.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <poll.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "DebugLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// The description the UPnP router stores with the mapping.
constexpr const char* MAPPING_DESCRIPTION = "Talvane voice";

// Milliseconds left until the deadline, clamped to 0 once it has passed, so it can be handed to
// poll as a wait that returns at once.
int MsUntil(Clock::time_point deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// Waits for the answer to the request pending on nat, resending on libnatpmp's schedule, until
// the deadline. False on a time-out or an error answer.
bool AwaitNatPmp(natpmp_t& nat, Clock::time_point deadline, natpmpresp_t& response) {
    // Each pass waits no longer than both libnatpmp's next resend time and the time left;
    // readnatpmpresponseorretry then reads an answer or resends when due. Once the deadline has
    // passed, a pass polls with 0 and reads once.
    for (;;) {
        timeval tv{};
        getnatpmprequesttimeout(&nat, &tv);
        int nWaitMs = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        const int nLeftMs = MsUntil(deadline);
        // Clamped to 0..nLeftMs: with 300 ms left and a resend due in 2000 ms, the poll waits 300
        // ms.
        nWaitMs = nWaitMs < 0 ? 0 : nWaitMs > nLeftMs ? nLeftMs : nWaitMs;
        pollfd pfd = {nat.s, POLLIN, 0};
        poll(&pfd, 1, nWaitMs);
        const int r = readnatpmpresponseorretry(&nat, &response);
        if (r >= 0) {
            return true;
        }
        if (r != NATPMP_TRYAGAIN || MsUntil(deadline) == 0) {
            return false;
        }
    }
}

}  // namespace

const char* MappingMethodName(EMappingMethod eMethod) {
    switch (eMethod) {
        case EMappingMethod::NatPmp:
            return "NAT-PMP";
        case EMappingMethod::Upnp:
            return "UPnP";
        default:
            return "";
    }
}

struct CPortMapper::SUpnp {
    UPNPUrls urls{};
    IGDdatas data{};
    char szLanAddr[64] = "";
    bool bValid = false;
    ~SUpnp() {
        if (bValid) {
            FreeUPNPUrls(&urls);
        }
    }
};

CPortMapper::CPortMapper() = default;
CPortMapper::~CPortMapper() = default;

// m_mapping is cleared first, so when both methods fail the result has method None and Renew has
// nothing to repeat. UPnP discovery runs only when NAT-PMP failed.
SPortMapping CPortMapper::Map(uint16_t nLocalPort, uint32_t nLeaseSeconds, int nBoundMs) {
    m_nLocalPort = nLocalPort;
    m_mapping = SPortMapping{};
    if (!MapNatPmp(nLeaseSeconds, nBoundMs)) {
        MapUpnp(nLeaseSeconds, nBoundMs, true);
    }
    return m_mapping;
}

bool CPortMapper::Renew(uint32_t nLeaseSeconds, int nBoundMs) {
    switch (m_mapping.eMethod) {
        case EMappingMethod::NatPmp:
            return MapNatPmp(nLeaseSeconds, nBoundMs);
        case EMappingMethod::Upnp:
            return MapUpnp(nLeaseSeconds, nBoundMs, false);
        default:
            return false;
    }
}

bool CPortMapper::MapNatPmp(uint32_t nLeaseSeconds, int nBoundMs) {
    natpmp_t nat;
    if (initnatpmp(&nat, 0, 0) < 0) {
        return false;  // no default gateway
    }
    // With nBoundMs 1000 and no address answer, the mapping request gets whatever is left of those
    // 1000 ms, possibly none.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nBoundMs);
    natpmpresp_t response{};
    uint32_t nExternalAddr = 0;
    if (sendpublicaddressrequest(&nat) >= 0 && AwaitNatPmp(nat, deadline, response) &&
        response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
        nExternalAddr = response.pnu.publicaddress.addr.s_addr;
    }
    // The external address is worth having but not needed: the mapping is asked for anyway,
    // with a fresh bound, as a router may answer only that.
    const Clock::time_point mapDeadline =
        nExternalAddr != 0 ? Clock::now() + std::chrono::milliseconds(nBoundMs) : deadline;
    bool bOk = false;
    if (sendnewportmappingrequest(&nat, NATPMP_PROTOCOL_UDP, m_nLocalPort, m_nLocalPort,
                                  nLeaseSeconds) >= 0 &&
        AwaitNatPmp(nat, mapDeadline, response) &&
        response.type == NATPMP_RESPTYPE_UDPPORTMAPPING &&
        response.pnu.newportmapping.lifetime > 0) {
        // The router may grant a different public port and a shorter lease than asked, and both
        // are stored as granted. An unanswered address request keeps the address of an earlier
        // success.
        m_mapping.eMethod = EMappingMethod::NatPmp;
        if (nExternalAddr != 0) {
            m_mapping.nExternalAddr = nExternalAddr;
        }
        m_mapping.nExternalPort = response.pnu.newportmapping.mappedpublicport;
        m_mapping.nLeaseSeconds = response.pnu.newportmapping.lifetime;
        bOk = true;
    }
    closenatpmp(&nat);
    return bOk;
}

bool CPortMapper::MapUpnp(uint32_t nLeaseSeconds, int nBoundMs, bool bDiscover) {
    // Map discovers afresh and replaces the remembered router; Renew passes false and reuses the
    // one kept in m_pUpnp.
    if (bDiscover) {
        m_pUpnp.reset();
        int nError = 0;
        UPNPDev* pDevices =
            upnpDiscover(nBoundMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &nError);
        if (pDevices == nullptr) {
            return false;
        }
        auto pUpnp = std::make_unique<SUpnp>();
        const int nIgd = UPNP_GetValidIGD(pDevices, &pUpnp->urls, &pUpnp->data, pUpnp->szLanAddr,
                                          sizeof pUpnp->szLanAddr);
        freeUPNPDevlist(pDevices);
        // bValid lets the destructor free the URLs for any nonzero result, including the refused
        // ones below, where pUpnp is destroyed on return.
        pUpnp->bValid = nIgd != 0;
        if (nIgd != 1) {
            return false;  // none, or one that says it is not connected
        }
        m_pUpnp = std::move(pUpnp);
    }
    if (!m_pUpnp) {
        return false;
    }
    char szPort[8];
    char szLease[16];
    std::snprintf(szPort, sizeof szPort, "%u", static_cast<unsigned>(m_nLocalPort));
    std::snprintf(szLease, sizeof szLease, "%u", static_cast<unsigned>(nLeaseSeconds));
    // The external port asked for equals the local port, the LAN address comes from discovery, and
    // the remote host is left unset.
    const int r = UPNP_AddPortMapping(m_pUpnp->urls.controlURL, m_pUpnp->data.first.servicetype,
                                      szPort, szPort, m_pUpnp->szLanAddr, MAPPING_DESCRIPTION,
                                      "UDP", nullptr, szLease);
    if (r != UPNPCOMMAND_SUCCESS) {
        DebugLog("UPnP: the router refused the mapping of UDP port %d (%d)", m_nLocalPort, r);
        return false;
    }
    char szExternal[40] = "";
    m_mapping.eMethod = EMappingMethod::Upnp;
    // UPnP gives back no granted port or lease, so the requested ones are recorded.
    m_mapping.nExternalPort = m_nLocalPort;
    m_mapping.nLeaseSeconds = nLeaseSeconds;
    // The external address is optional: a failed query or unparsable text leaves nExternalAddr as
    // it was, which is 0 after Map's reset.
    if (UPNP_GetExternalIPAddress(m_pUpnp->urls.controlURL, m_pUpnp->data.first.servicetype,
                                  szExternal) == UPNPCOMMAND_SUCCESS) {
        in_addr addr{};
        if (inet_pton(AF_INET, szExternal, &addr) == 1) {
            m_mapping.nExternalAddr = addr.s_addr;
        }
    }
    return true;
}

void CPortMapper::Remove(int nBoundMs) {
    // The answer is awaited only within nBoundMs, and its result is not checked.
    if (m_mapping.eMethod == EMappingMethod::NatPmp) {
        natpmp_t nat;
        if (initnatpmp(&nat, 0, 0) >= 0) {
            natpmpresp_t response{};
            // A lifetime of 0 deletes the mapping of this private port.
            if (sendnewportmappingrequest(&nat, NATPMP_PROTOCOL_UDP, m_nLocalPort, 0, 0) >= 0) {
                AwaitNatPmp(nat, Clock::now() + std::chrono::milliseconds(nBoundMs), response);
            }
            closenatpmp(&nat);
        }
    } else if (m_mapping.eMethod == EMappingMethod::Upnp && m_pUpnp) {
        char szPort[8];
        std::snprintf(szPort, sizeof szPort, "%u", static_cast<unsigned>(m_mapping.nExternalPort));
        UPNP_DeletePortMapping(m_pUpnp->urls.controlURL, m_pUpnp->data.first.servicetype, szPort,
                               "UDP", nullptr);
    }
    // Cleared whatever the router answered, so later Renew calls return false and a second Remove
    // sends nothing.
    m_mapping = SPortMapping{};
}
