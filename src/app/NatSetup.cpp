/*
 * Drives one CNatTraversal, built on first use, from the settings. StartNatTraversal stops any
 * earlier run, clamps the lease, and decides whether to ask the router for a mapping and which
 * STUN servers to query. It then starts the traversal with a callback that logs the result and may
 * warn the user. RestartNatTraversal repeats a start only after one has happened. CurrentNatState,
 * PublicEndpointText and ReachabilityStatusLine turn the traversal's latest state into text for
 * the log and the window status.
 */
#include "NatSetup.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "AppGlobals.h"
#include "CIniFile.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "MainWindowLink.h"
#include "Settings.h"

namespace {

// These bound the lease setting: 5 becomes 10 and 100000 becomes 86400.
constexpr uint32_t MIN_LEASE_SECONDS = 10;
constexpr uint32_t MAX_LEASE_SECONDS = 86400;

// Set once StartNatTraversal gets past the TALVANE_NO_NAT check, even when it then starts nothing.
// It is never cleared.
bool g_bStarted = false;  // GUI thread

CNatTraversal& Traversal() {
    static CNatTraversal s_traversal;
    return s_traversal;
}

// Worker thread: tells the user, once per start, what keeps others from reaching this copy.
void Report(const SNatState& state, bool bServerMode, bool bMapping) {
    const std::string szEndpoint = PublicEndpointText(state);
    char szLine[200];
    std::snprintf(szLine, sizeof szLine, "reachability: %s %s%s", ReachabilityName(state.eReach),
                  szEndpoint.empty() ? "-" : szEndpoint.c_str(),
                  state.bSymmetric ? " (symmetric NAT: use a server)" : "");
    DebugLog(szLine);  // an address, a port and words: no directives
    char szText[512];
    // The symmetric-NAT warning comes first. The port-forward hint appears only for a server that
    // asked for a mapping and got no answer from the router.
    if (state.bSymmetric) {
        std::snprintf(szText, sizeof szText,
                      "このネットワークのルーターは symmetric NAT です。\n"
                      "相手と直接は話せません: use a server (サーバーを経由してください)。");
        MainWndShowMessage(Utf8ToCp932(szText), EMessageIcon::Warning);
    } else if (bServerMode && bMapping && !state.bRouterAnswered) {
        std::snprintf(szText, sizeof szText,
                      "ルーターが UPnP にも NAT-PMP にも応えません。\n"
                      "外から接続してもらうには、ルーターで forward UDP port %d to this machine。",
                      state.nLocalPort);
        MainWndShowMessage(Utf8ToCp932(szText), EMessageIcon::Information);
    }
}

}  // namespace

void StartNatTraversal(CUdpSocket& socket, bool bServerMode, bool bFixedPort) {
    // Stopping first means a second start replaces the running traversal rather than running
    // beside it.
    StopNatTraversal();
    if (std::getenv("TALVANE_NO_NAT") != nullptr) {
        return;  // tests and machines that must send nothing beyond their own network
    }
    g_bStarted = true;
    SNatOptions options;
    // With PortMapping on, a client without a fixed port still asks for no mapping, because
    // bServerMode and bFixedPort are both false.
    options.bMapPort = g_Settings.bPortMapping && (bServerMode || bFixedPort);
    options.aStunServers = ResolveStunServers(g_Settings.szStunServers);
    const uint32_t nLease = g_Settings.nPortMappingLease;
    options.nLeaseSeconds = nLease < MIN_LEASE_SECONDS   ? MIN_LEASE_SECONDS
                            : nLease > MAX_LEASE_SECONDS ? MAX_LEASE_SECONDS
                                                         : nLease;
    // With no mapping and no STUN server there is nothing to learn, so the traversal stays stopped
    // by the call above.
    if (!options.bMapPort && options.aStunServers.empty()) {
        return;
    }
    const bool bMapping = options.bMapPort;
    // The flags are captured by value because the callback runs later, on the worker thread, after
    // this call has returned.
    Traversal().Start(socket, options, [bServerMode, bMapping](const SNatState& state) {
        Report(state, bServerMode, bMapping);
    });
}

void RestartNatTraversal(CUdpSocket& socket, bool bServerMode, bool bFixedPort) {
    if (g_bStarted) {
        StartNatTraversal(socket, bServerMode, bFixedPort);
    }
}

void StopNatTraversal() {
    Traversal().Stop();
}

SNatState CurrentNatState() {
    return Traversal().Current();
}

std::string PublicEndpointText(const SNatState& state) {
    // A zero port or zero address means the public endpoint is not known yet.
    if (state.publicAddr.sin_port == 0 || state.publicAddr.sin_addr.s_addr == 0) {
        return {};
    }
    char szAddr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &state.publicAddr.sin_addr, szAddr, sizeof szAddr);
    return std::string(szAddr) + ":" + std::to_string(ntohs(state.publicAddr.sin_port));
}

std::string ReachabilityStatusLine() {
    const SNatState state = CurrentNatState();
    if (state.eReach == EReachability::Unknown) {
        return {};
    }
    const std::string szEndpoint = PublicEndpointText(state);
    std::string szLine = std::string("外から: ") + ReachabilityName(state.eReach);
    // For NotReachable the endpoint is left out even when it is known.
    if (!szEndpoint.empty() && state.eReach != EReachability::NotReachable) {
        szLine += " " + szEndpoint;
    }
    return state.bSymmetric ? szLine + " (symmetric NAT: use a server)" : szLine;
}
