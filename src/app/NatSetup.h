#pragma once
// The program's one CNatTraversal: started from the settings once the socket is bound (and
// again when the connection dialog restarts the socket), stopped at exit, when the router's
// mapping is removed. What it learned answers "私のIPは？".
//
// Thread rules: Start and Stop on the GUI thread; CurrentNatState from any thread.

#include <string>

#include "CNatTraversal.h"

class CUdpSocket;

// Our own keys: PortMapping (1: ask the router through UPnP/NAT-PMP, the default; 0: never) and
// StunServers ("host:port host:port"; empty: no STUN). The second STUN server serves the
// symmetric-NAT check.
inline constexpr const char* KEY_PORT_MAPPING = "PortMapping";
inline constexpr const char* KEY_STUN_SERVERS = "StunServers";
inline constexpr const char* DEFAULT_STUN_SERVERS =
    "stun.l.google.com:19302 stun1.l.google.com:19302";
// Our own key: the lease asked of the router, in seconds (renewed at half of it).
inline constexpr const char* KEY_PORT_MAPPING_LEASE = "PortMappingLease";

// A server maps its port; a client only when it binds a fixed port (a peer can be told it).
// Nothing starts when mapping is off and no STUN server is set.
void StartNatTraversal(CUdpSocket& socket, bool bServerMode, bool bFixedPort);
// The same after the socket was started again, only when StartNatTraversal ran before (a
// window under test without it sends nothing).
void RestartNatTraversal(CUdpSocket& socket, bool bServerMode, bool bFixedPort);
void StopNatTraversal();
SNatState CurrentNatState();
// The window status's last line, UTF-8: how others reach this copy ("外から: UPnP
// 203.0.113.5:9013", "外から: not reachable"); empty until the first answers are in.
std::string ReachabilityStatusLine();
// "203.0.113.5:9013" when the public port is known, else empty.
std::string PublicEndpointText(const SNatState& state);
