/* e2e_bare_relay: the least a relay can do, as the yardstick of the server's cost. One blocking
 * UDP socket on 127.0.0.1:PORT; every sender is remembered (up to 16), and a voice datagram
 * (type byte 240..242 in the header) goes out unchanged, one sendto per other sender. Nothing
 * else is parsed, checked or answered. Runs until SIGTERM/SIGINT or --seconds, then prints
 * "key value" lines with its counts.
 *
 * Usage: e2e_bare_relay --port PORT [--seconds 60]
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define MAX_PEERS 16
#define TYPE_OFFSET 4 /* secure code (4 bytes), then the type byte */
#define FIRST_VOICE_TYPE 240
#define LAST_VOICE_TYPE 242

static volatile sig_atomic_t g_bStop = 0;

static void OnStopSignal(int nSignal) {
    (void)nSignal;
    g_bStop = 1;
}

static int FindOrAddPeer(struct sockaddr_in* aPeers, int* pnPeers,
                         const struct sockaddr_in* pFrom) {
    for (int i = 0; i < *pnPeers; ++i) {
        if (aPeers[i].sin_addr.s_addr == pFrom->sin_addr.s_addr &&
            aPeers[i].sin_port == pFrom->sin_port) {
            return i;
        }
    }
    if (*pnPeers == MAX_PEERS) {
        return -1;
    }
    aPeers[*pnPeers] = *pFrom;
    return (*pnPeers)++;
}

int main(int argc, char** argv) {
    int nPort = 0;
    double fSeconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0) {
            nPort = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--seconds") == 0) {
            fSeconds = atof(argv[i + 1]);
        }
    }
    if (nPort <= 0 || nPort > 65535 || fSeconds <= 0) {
        fprintf(stderr, "usage: e2e_bare_relay --port PORT [--seconds 60]\n");
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal; /* no SA_RESTART: a signal ends the blocking recvfrom */
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGALRM, &sa, NULL);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons((uint16_t)nPort);
    if (fd < 0 || bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
        perror("e2e_bare_relay: socket/bind");
        return 1;
    }
    struct itimerval stop;
    memset(&stop, 0, sizeof stop);
    stop.it_value.tv_sec = (time_t)fSeconds;
    stop.it_value.tv_usec = (suseconds_t)((fSeconds - (double)(time_t)fSeconds) * 1e6);
    setitimer(ITIMER_REAL, &stop, NULL);

    struct sockaddr_in aPeers[MAX_PEERS];
    int nPeers = 0;
    unsigned long long nIn = 0, nRelayed = 0, nSent = 0;
    static unsigned char abBuf[65536];
    while (!g_bStop) {
        struct sockaddr_in from;
        socklen_t nFromLen = sizeof from;
        const ssize_t n = recvfrom(fd, abBuf, sizeof abBuf, 0, (struct sockaddr*)&from, &nFromLen);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        ++nIn;
        const int nSender = FindOrAddPeer(aPeers, &nPeers, &from);
        if (n <= TYPE_OFFSET || abBuf[TYPE_OFFSET] < FIRST_VOICE_TYPE ||
            abBuf[TYPE_OFFSET] > LAST_VOICE_TYPE) {
            continue;
        }
        ++nRelayed;
        for (int i = 0; i < nPeers; ++i) {
            if (i != nSender && sendto(fd, abBuf, (size_t)n, 0, (struct sockaddr*)&aPeers[i],
                                       sizeof aPeers[i]) == n) {
                ++nSent;
            }
        }
    }
    printf("peers %d\ndatagrams_in %llu\nrelayed %llu\nsent %llu\n", nPeers, nIn, nRelayed, nSent);
    close(fd);
    return 0;
}
