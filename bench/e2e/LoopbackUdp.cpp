#include "LoopbackUdp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

std::atomic<bool> g_bStopRequested{false};

sockaddr_in Loopback(int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go in network byte order, and the port is truncated to 16 bits.
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int OpenLoopbackUdp(int nPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    const sockaddr_in addr = Loopback(nPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d: ", nPort);
        std::perror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

int LocalPort(int fd) {
    sockaddr_in addr{};
    socklen_t nLen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC does not jump with wall-clock changes, so deadlines built on it hold.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {
void OnStopSignal(int) {
    // Only stores to the atomic flag; the loops notice it on their next pass.
    g_bStopRequested = true;
}
}  // namespace

void InstallStopHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // sa_flags stays zero, so no SA_RESTART is set and a blocked ppoll returns early with EINTR.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
