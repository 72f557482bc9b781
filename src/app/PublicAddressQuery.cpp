/*
 * Asks an address-echo host for this machine's public address in one short TCP exchange. The host
 * is resolved, a non-blocking socket connects within a time-out, the request line is sent and the
 * reply is read. A plain reply is used as received. A reply starting with an HTTP status line is
 * read on until the peer closes, ADDRESS_HTTP_MAX bytes have arrived or a wait runs out, and
 * AddressFromReply then takes its first body line. CFd closes the socket on every return.
 */
#include "PublicAddressQuery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "CUdpSocket.h"
#include "DebugLog.h"

namespace {

// Closes the descriptor on every path out of the query.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // Copying is barred so the descriptor has one owner and is closed once.
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// poll is retried when a signal interrupts it. The result is true only when poll reports the
// descriptor ready, and false on a time-out or another error.
bool WaitFor(int fd, short nEvents, int nTimeoutMs) {
    pollfd pfd{fd, nEvents, 0};
    int nReady;
    do {
        nReady = poll(&pfd, 1, nTimeoutMs);
    } while (nReady < 0 && errno == EINTR);
    return nReady > 0;
}

bool ConnectWithTimeout(int fd, const sockaddr_in& addr, int nTimeoutMs) {
    // On a non-blocking socket connect normally returns EINPROGRESS. Completion shows as
    // writability, and the outcome is read from SO_ERROR, because a refused connection also
    // becomes writable.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    if (!WaitFor(fd, POLLOUT, nTimeoutMs)) {
        DebugLog("QueryPublicAddress connect() timed out (%d ms)", nTimeoutMs);
        return false;
    }
    int nError = 0;
    socklen_t nLen = sizeof nError;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLen) == 0 && nError == 0;
}

}  // namespace

bool ParseAddressEchoHost(const std::string& szSetting, SAddressEchoHost& host) {
    // "echo:8080" gives host "echo" and port 8080. Without a colon, substr(0, npos) keeps the
    // whole text and the port stays 80. "echo:" fails because the port text is empty.
    const size_t nColon = szSetting.rfind(':');
    host.szHost = szSetting.substr(0, nColon);
    host.nPort = ADDRESS_ECHO_PORT;
    if (nColon != std::string::npos) {
        const char* pBegin = szSetting.data() + nColon + 1;
        const char* pEnd = szSetting.data() + szSetting.size();
        int nPort = 0;
        const auto result = std::from_chars(pBegin, pEnd, nPort);
        if (pBegin == pEnd || result.ec != std::errc() || result.ptr != pEnd || nPort < 1 ||
            nPort > 65535) {
            return false;
        }
        host.nPort = nPort;
    }
    return !host.szHost.empty();
}

std::string AddressRequestLine(const std::string& szHost) {
    return "GET http://" + szHost + "/ip.cgi\n";
}

std::string QueryPublicAddressText(const SAddressEchoHost& host, int nConnectTimeoutMs,
                                   int nReceiveTimeoutMs) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(host.nPort));
    addr.sin_addr.s_addr = CUdpSocket::Resolve(host.szHost.c_str());
    // A resolved address of zero is taken as a failed lookup.
    if (addr.sin_addr.s_addr == 0) {
        DebugLog("QueryPublicAddress: the address-echo host does not resolve");
        return {};
    }
    CFd sock(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock.Get() < 0 || !ConnectWithTimeout(sock.Get(), addr, nConnectTimeoutMs)) {
        DebugLog("QueryPublicAddress connect()に失敗(%d)", errno);
        return {};
    }
    const std::string szRequest = AddressRequestLine(host.szHost);
    // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE. Only an error is checked here,
    // not that every byte went out.
    if (send(sock.Get(), szRequest.data(), szRequest.size(), MSG_NOSIGNAL) < 0) {
        DebugLog("QueryPublicAddress send()に失敗(%d)", errno);
        return {};
    }
    if (!WaitFor(sock.Get(), POLLIN, nReceiveTimeoutMs)) {
        DebugLog("QueryPublicAddress recv() timed out (%d ms)", nReceiveTimeoutMs);
        return {};
    }
    // The buffer is sized to ADDRESS_HTTP_MAX so one recv can take up to 4096 bytes; it is then
    // cut to what arrived.
    std::string szReply(ADDRESS_HTTP_MAX, '\0');
    const ssize_t nReceived = recv(sock.Get(), szReply.data(), szReply.size(), 0);
    if (nReceived <= 0) {
        return {};
    }
    szReply.resize(static_cast<size_t>(nReceived));
    if (szReply.rfind("HTTP/", 0) == 0) {
        // An HTTP answer: the rest of it, up to the end of the connection or a quiet time-out.
        char abMore[1024];
        // Each append is clamped so the reply never exceeds ADDRESS_HTTP_MAX: with 4000 bytes held
        // and 1024 received, only 96 are kept.
        while (szReply.size() < ADDRESS_HTTP_MAX &&
               WaitFor(sock.Get(), POLLIN, nReceiveTimeoutMs)) {
            const ssize_t n = recv(sock.Get(), abMore, sizeof abMore, 0);
            if (n <= 0) {
                break;
            }
            szReply.append(abMore,
                           std::min(static_cast<size_t>(n), ADDRESS_HTTP_MAX - szReply.size()));
        }
    }
    return AddressFromReply(szReply);
}

std::string AddressFromReply(const std::string& szReply) {
    std::string_view text(szReply);
    if (text.rfind("HTTP/", 0) == 0) {
        // The body after the blank line that ends the header, without the lines' ends.
        size_t nBody = text.find("\r\n\r\n");
        // CRLF CRLF is preferred, with the body starting 4 bytes on. Otherwise a bare "\n\n" is
        // searched, and its index still points at the first line feed.
        nBody = nBody != std::string_view::npos ? nBody + 4 : text.find("\n\n");
        if (nBody == std::string_view::npos) {
            return {};
        }
        // In the "\n\n" case nBody points at the first line feed, so two bytes are dropped to
        // reach the body.
        text.remove_prefix(text[nBody] == '\n' ? nBody + 2 : nBody);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
            text.remove_prefix(1);
        }
        text = text.substr(0, text.find_first_of("\r\n"));
    }
    // Plain and HTTP replies alike keep at most 32 bytes and stop at the first NUL.
    text = text.substr(0, std::min<size_t>(text.size(), ADDRESS_REPLY_MAX));
    return std::string(text.substr(0, text.find('\0')));
}
