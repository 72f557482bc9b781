#pragma once
// Asks the home router to forward a UDP port to this machine: NAT-PMP (libnatpmp) first, as it
// answers in one round trip, then UPnP IGD (libminiupnpc). Every call blocks within its bound
// and belongs on a worker thread; nothing here keeps a thread of its own.
//
// Thread rules: one thread at a time (CNatTraversal's worker).

#include <cstdint>
#include <memory>
#include <string>

enum class EMappingMethod { None, NatPmp, Upnp };

struct SPortMapping {
    EMappingMethod eMethod = EMappingMethod::None;
    uint32_t nExternalAddr = 0;  // network byte order; 0 when the router did not say
    uint16_t nExternalPort = 0;  // host byte order
    uint32_t nLeaseSeconds = 0;  // what the router granted
};

const char* MappingMethodName(EMappingMethod eMethod);  // "UPnP", "NAT-PMP" or ""

class CPortMapper {
public:
    CPortMapper();
    ~CPortMapper();  // does not remove a mapping: call Remove first
    CPortMapper(const CPortMapper&) = delete;
    CPortMapper& operator=(const CPortMapper&) = delete;

    // Maps UDP nLocalPort (the same external port asked for) for nLeaseSeconds. Each method
    // gets about nBoundMs for its discovery. The result's method is None when no router
    // answered or every router refused.
    SPortMapping Map(uint16_t nLocalPort, uint32_t nLeaseSeconds, int nBoundMs);
    // Asks again for the mapping Map made, with the method that worked; false when the
    // router refused or did not answer (the mapping may then lapse).
    bool Renew(uint32_t nLeaseSeconds, int nBoundMs);
    // The lease the router granted last (Map or a successful Renew).
    uint32_t LeaseSeconds() const { return m_mapping.nLeaseSeconds; }
    // Removes the mapping Map made, if any, within about nBoundMs.
    void Remove(int nBoundMs);

private:
    struct SUpnp;
    bool MapNatPmp(uint32_t nLeaseSeconds, int nBoundMs);
    bool MapUpnp(uint32_t nLeaseSeconds, int nBoundMs, bool bDiscover);

    uint16_t m_nLocalPort = 0;
    SPortMapping m_mapping;
    std::unique_ptr<SUpnp> m_pUpnp;  // the router found by discovery, kept for renewals
};
