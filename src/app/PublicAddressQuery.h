#pragma once
// The public-address query: one request line over TCP to an address-echo host, which answers
// with the caller's public address as plain text. No Qt here.
//
// Thread rules: any thread; the call blocks for the time-outs (plus the name lookup), so the
// window runs it on a worker thread.

#include <string>

constexpr int ADDRESS_ECHO_PORT = 80;
constexpr int ADDRESS_REPLY_MAX = 32;      // bytes of the answer that are kept
constexpr size_t ADDRESS_HTTP_MAX = 4096;  // bytes of an HTTP answer that are read
constexpr int ADDRESS_CONNECT_TIMEOUT_MS = 3000;
constexpr int ADDRESS_RECEIVE_TIMEOUT_MS = 3000;

struct SAddressEchoHost {
    std::string szHost;             // name or dotted IPv4 address
    int nPort = ADDRESS_ECHO_PORT;  // 1..65535
};

// Reads the AddressEchoHost setting, "host" or "host:port". False when it is empty or the port
// is not a number in 1..65535.
bool ParseAddressEchoHost(const std::string& szSetting, SAddressEchoHost& host);

// "GET http://<host>/ip.cgi" and a single line feed: no protocol version, no header lines.
std::string AddressRequestLine(const std::string& szHost);

// Connects, sends the request line, receives once and returns what arrived: at most 32 bytes,
// cut at a NUL. An answer that starts with an HTTP status line is read to its end and gives its
// body's first line instead. Empty when the name does not resolve, the connection fails or
// times out, or nothing arrives in time.
std::string QueryPublicAddressText(const SAddressEchoHost& host,
                                   int nConnectTimeoutMs = ADDRESS_CONNECT_TIMEOUT_MS,
                                   int nReceiveTimeoutMs = ADDRESS_RECEIVE_TIMEOUT_MS);

// What the user is shown of an answer (AddressFromReply("HTTP/1.0 200 OK\r\n\r\n1.2.3.4\n") is
// "1.2.3.4"; an answer without a status line is cut to 32 bytes and at a NUL).
std::string AddressFromReply(const std::string& szReply);
