#pragma once
// Small helpers for the end-to-end tools: UDP sockets on 127.0.0.1 only, the monotonic clock,
// and a SIGTERM/SIGINT flag so that every tool stops cleanly and prints its counts.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

// A UDP socket bound to 127.0.0.1:nPort (0: the system chooses); -1 on failure (message printed).
int OpenLoopbackUdp(int nPort);
int LocalPort(int fd);
sockaddr_in Loopback(int nPort);

int64_t NowNs();

// Set by SIGTERM or SIGINT once InstallStopHandler has run.
extern std::atomic<bool> g_bStopRequested;
void InstallStopHandler();
