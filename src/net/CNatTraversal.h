#pragma once
// Makes the program's UDP port reachable from outside the home router and learns how it is
// seen from there. A worker thread, started once the socket is bound: maps the port through
// the router (CPortMapper) unless that is switched off, asks the STUN servers what public
// address:port the socket's datagrams get (CStunClient), renews the mapping at half its lease,
// and removes it at Stop. Two STUN servers that see different ports mean a symmetric NAT,
// through which peers cannot reach each other directly.
//
// Thread rules: Start and Stop on the GUI thread; Current from any thread; the report callback
// runs on the worker thread, once, when the first answers are in.

#include <netinet/in.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPortMapper.h"

class CStunClient;
class CUdpSocket;

struct SNatOptions {
    bool bMapPort = true;                   // ask the router for a port mapping
    std::vector<sockaddr_in> aStunServers;  // up to two are asked; none: no STUN
    uint32_t nLeaseSeconds = 3600;
    int nDiscoverMs = 1000;  // the bound of each router discovery
    int nStunTimeoutMs = 2500;
};

enum class EReachability { Unknown, Upnp, NatPmp, StunOnly, NotReachable };

struct SNatState {
    EReachability eReach = EReachability::Unknown;
    sockaddr_in publicAddr{};  // address:port others should send to; port 0 while unknown
    bool bSymmetric = false;   // two STUN servers saw different ports
    bool bRouterAnswered = false;
    int nLocalPort = 0;
};

// "UPnP", "NAT-PMP", "STUN only", "not reachable" (empty while unknown).
const char* ReachabilityName(EReachability eReach);

// Reads "host:port host:port ..." (commas also separate; port 3478 when none is given); names
// are resolved now. Unresolvable entries are left out.
std::vector<sockaddr_in> ResolveStunServers(const std::string& szSetting);

class CNatTraversal {
public:
    using ReportFn = std::function<void(const SNatState&)>;

    CNatTraversal() = default;
    ~CNatTraversal();
    CNatTraversal(const CNatTraversal&) = delete;
    CNatTraversal& operator=(const CNatTraversal&) = delete;

    // Stops a running worker, then starts one for socket (which must outlive Stop).
    void Start(CUdpSocket& socket, const SNatOptions& options, ReportFn report);
    // Removes the mapping (bounded in time) and joins the worker.
    void Stop();
    SNatState Current() const;

private:
    void Run(CUdpSocket* pSocket, SNatOptions options, ReportFn report);
    void LearnFromStun(CUdpSocket& socket, const SNatOptions& options, SNatState& state);
    bool StopRequested() const;
    // Sleeps until nSeconds have passed or Stop was asked; true when asked to stop.
    bool WaitOrStop(uint32_t nSeconds);
    void Publish(const SNatState& state);

    std::thread m_thread;
    CStunClient* m_pActiveStun = nullptr;  // the queries Stop must cut short; under m_lock
    mutable std::mutex m_lock;
    std::condition_variable m_cvStop;
    bool m_bStop = false;
    SNatState m_state;
};
