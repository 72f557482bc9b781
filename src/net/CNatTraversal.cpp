/*
 * Runs one background thread per Start. The thread waits for the socket's bound port, optionally
 * asks the router for a port mapping, queries up to two STUN servers for the public endpoint, and
 * publishes the result to m_state, which Current copies out under the lock. The report callback
 * runs once after the STUN step, unless a stop came first. The thread then renews any mapping
 * until Stop sets m_bStop and wakes it, and removes the mapping before it ends. Stop also cancels
 * a STUN query in progress, so shutting down does not wait out its time-out.
 */
#include "CNatTraversal.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>

#include "CStunClient.h"
#include "CUdpSocket.h"
#include "DebugLog.h"
#include "ThreadPriority.h"

namespace {

constexpr int DEFAULT_STUN_PORT = 3478;
constexpr int REMOVE_BOUND_MS = 1000;
constexpr uint32_t RETRY_SECONDS = 60;  // after a renewal the router did not answer

// Gives the dotted address and, after a colon, the port in host order.
std::string EndpointText(const sockaddr_in& addr) {
    char sz[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, sz, sizeof sz);
    return std::string(sz) + ":" + std::to_string(ntohs(addr.sin_port));
}

// A formatted line for the log; the texts put in hold digits, dots, colons and words only.
template <typename... Args>
void LogLine(const char* pszFormat, Args... args) {
    char szLine[256];
    // snprintf cuts a line longer than the buffer to 255 characters.
    std::snprintf(szLine, sizeof szLine, pszFormat, args...);
    DebugLog(szLine);
}

}  // namespace

const char* ReachabilityName(EReachability eReach) {
    switch (eReach) {
        case EReachability::Upnp:
            return "UPnP";
        case EReachability::NatPmp:
            return "NAT-PMP";
        case EReachability::StunOnly:
            return "STUN only";
        case EReachability::NotReachable:
            return "not reachable";
        // Unknown and any other value give an empty name.
        default:
            return "";
    }
}

std::vector<sockaddr_in> ResolveStunServers(const std::string& szSetting) {
    std::string szList = szSetting;
    // Commas become spaces, so commas and whitespace both separate entries.
    for (char& c : szList) {
        c = c == ',' ? ' ' : c;
    }
    std::istringstream in(szList);
    std::vector<sockaddr_in> aServers;
    std::string szEntry;
    while (in >> szEntry) {
        std::string szHost = szEntry;
        int nPort = DEFAULT_STUN_PORT;
        // The port follows the last colon, else 3478 is used; "hostA:3479,hostB" gives two
        // entries, hostB on port 3478.
        if (const size_t nColon = szEntry.rfind(':'); nColon != std::string::npos) {
            szHost = szEntry.substr(0, nColon);
            char* pEnd = nullptr;
            const long n = std::strtol(szEntry.c_str() + nColon + 1, &pEnd, 10);
            // "host:" leaves strtol nothing to read, so n is 0 and the entry is dropped;
            // "host:99999" fails the range test.
            if (*pEnd != '\0' || n < 1 || n > 65535) {
                continue;
            }
            nPort = static_cast<int>(n);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = CUdpSocket::Resolve(szHost.c_str());
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        // A host that resolves to address 0 is skipped.
        if (addr.sin_addr.s_addr != 0) {
            aServers.push_back(addr);
        }
    }
    return aServers;
}

CNatTraversal::~CNatTraversal() {
    Stop();
}

void CNatTraversal::Start(CUdpSocket& socket, const SNatOptions& options, ReportFn report) {
    // Stopping first keeps one thread per object, and the reset keeps Current from showing the
    // previous run's state.
    Stop();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = false;
        m_state = SNatState{};
    }
    // The socket is held by pointer for the thread's whole life, so it must outlive Stop or the
    // destructor. The options are copied into the thread and report is moved.
    m_thread = std::thread(&CNatTraversal::Run, this, &socket, options, std::move(report));
}

void CNatTraversal::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        // Flag and cancel share the lock that LearnFromStun registers under, so either the cancel
        // reaches the running query or the query is cancelled as it registers.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
        if (m_pActiveStun != nullptr) {
            m_pActiveStun->Cancel();
        }
    }
    m_cvStop.notify_all();
    m_thread.join();
}

SNatState CNatTraversal::Current() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

void CNatTraversal::Publish(const SNatState& state) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = state;
}

bool CNatTraversal::StopRequested() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bStop;
}

bool CNatTraversal::WaitOrStop(uint32_t nSeconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    // True when a stop was requested, false when the time ran out.
    return m_cvStop.wait_for(lock, std::chrono::seconds(nSeconds), [this] { return m_bStop; });
}

void CNatTraversal::LearnFromStun(CUdpSocket& socket, const SNatOptions& options,
                                  SNatState& state) {
    CStunClient stun(socket);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pActiveStun = &stun;
        if (m_bStop) {
            stun.Cancel();  // closing already: no query waits out its time
        }
    }
    // Its destructor clears m_pActiveStun on every return path. Declared after stun, it runs
    // before stun is destroyed.
    struct SUnregister {
        CNatTraversal* pThis;
        ~SUnregister() {
            std::lock_guard<std::mutex> guard(pThis->m_lock);
            pThis->m_pActiveStun = nullptr;
        }
    } unregister{this};
    // Both servers are asked at once, so the answer is in after one time-out at worst.
    sockaddr_in aSeen[2]{};
    bool abOk[2] = {false, false};
    const size_t nServers = options.aStunServers.size() < 2 ? options.aStunServers.size() : 2;
    std::future<bool> second;
    if (nServers == 2) {
        // The lambda captures locals by reference; second.get() below waits for it before they go
        // out of scope.
        second = std::async(std::launch::async, [&] {
            return stun.Query(options.aStunServers[1], aSeen[1], options.nStunTimeoutMs);
        });
    }
    if (nServers >= 1) {
        abOk[0] = stun.Query(options.aStunServers[0], aSeen[0], options.nStunTimeoutMs);
    }
    if (second.valid()) {
        abOk[1] = second.get();
    }
    int nAnswers = 0;
    for (size_t i = 0; i < nServers; ++i) {
        if (abOk[i]) {
            LogLine("STUN %s sees this socket as %s", EndpointText(options.aStunServers[i]).c_str(),
                    EndpointText(aSeen[i]).c_str());
            // Successful answers are moved to the front, so aSeen[0] holds the first server that
            // answered.
            aSeen[nAnswers++] = aSeen[i];
        }
    }
    if (nAnswers == 0) {
        return;
    }
    // Two servers at different addresses that see different ports: the NAT picks a new port
    // for every destination, so a peer can never learn the one meant for it.
    state.bSymmetric =
        nAnswers == 2 && aSeen[0].sin_port != aSeen[1].sin_port &&
        options.aStunServers[0].sin_addr.s_addr != options.aStunServers[1].sin_addr.s_addr;
    // Without a router mapping, STUN gives the whole endpoint. With one, only a missing external
    // address is filled in and the mapped port is kept.
    if (state.eReach == EReachability::Unknown) {
        state.publicAddr = aSeen[0];
        state.eReach = EReachability::StunOnly;
    } else if (state.publicAddr.sin_addr.s_addr == 0) {
        state.publicAddr.sin_addr = aSeen[0].sin_addr;  // the router did not say its address
    }
}

void CNatTraversal::Run(CUdpSocket* pSocket, SNatOptions options, ReportFn report) {
    NameThisThread("nat traversal");
    SNatState state;
    state.nLocalPort = pSocket->WaitUntilBound();
    // A port of 0 ends the thread with nothing published.
    if (state.nLocalPort == 0) {
        return;
    }
    CPortMapper mapper;
    SPortMapping mapping;
    if (options.bMapPort) {
        mapping = mapper.Map(static_cast<uint16_t>(state.nLocalPort), options.nLeaseSeconds,
                             options.nDiscoverMs);
        state.bRouterAnswered = mapping.eMethod != EMappingMethod::None;
        if (state.bRouterAnswered) {
            state.eReach = mapping.eMethod == EMappingMethod::Upnp ? EReachability::Upnp
                                                                   : EReachability::NatPmp;
            state.publicAddr.sin_family = AF_INET;
            state.publicAddr.sin_addr.s_addr = mapping.nExternalAddr;
            state.publicAddr.sin_port = htons(mapping.nExternalPort);
            LogLine("%s: UDP port %d mapped to %s for %u s", MappingMethodName(mapping.eMethod),
                    state.nLocalPort, EndpointText(state.publicAddr).c_str(),
                    mapping.nLeaseSeconds);
            Publish(state);
        }
    }
    LearnFromStun(*pSocket, options, state);
    if (StopRequested()) {
        // Cut short: what the queries did not learn is no verdict, but a mapping still goes.
        if (state.bRouterAnswered) {
            mapper.Remove(REMOVE_BOUND_MS);
        }
        return;
    }
    // Neither the router nor any STUN server answered.
    if (state.eReach == EReachability::Unknown) {
        state.eReach = EReachability::NotReachable;
    }
    Publish(state);
    if (report) {
        report(state);
    }
    // Renew at half the lease granted; a renewal that fails is tried again a minute later, or
    // at a quarter of the lease when that is sooner, while the old lease still runs.
    uint32_t nWait = mapper.LeaseSeconds() / 2;
    // WaitOrStop returns true on a stop, which ends the loop. A lease under 2 s makes nWait 0, so
    // at least one second is waited.
    while (state.bRouterAnswered && !WaitOrStop(nWait == 0 ? 1 : nWait)) {
        const bool bOk = mapper.Renew(options.nLeaseSeconds, options.nDiscoverMs);
        LogLine("port mapping renewal %s", bOk ? "done" : "failed");
        const uint32_t nLease = mapper.LeaseSeconds();
        // Example: a 3600 s lease renews after 1800 s and, after a failed renewal, retries in
        // min(60, 900) = 60 s; a 120 s lease retries in 30 s.
        nWait = bOk ? nLease / 2 : (RETRY_SECONDS < nLease / 4 ? RETRY_SECONDS : nLease / 4);
    }
    if (state.bRouterAnswered) {
        mapper.Remove(REMOVE_BOUND_MS);
        DebugLog("port mapping of UDP port %d removed", state.nLocalPort);
    }
}
