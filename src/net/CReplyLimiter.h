#pragma once
// Keeps a server from becoming a traffic amplifier for spoofed senders: the answer to a hello
// from a full roster is a status text for a 48-byte request. Allows at most one answer per second
// per sender IP address (whatever its source port: one host with many ports is one sender) and
// at most a few dozen per second in all, with a fixed-size table, so
// memory stays bounded whatever arrives. A client that behaves sends one hello a second and never
// notices. Thread rules: socket thread only.

#include <netinet/in.h>

#include <array>
#include <cstdint>

class CReplyLimiter {
public:
    static constexpr int kPerSecondTotal = 32;
    static constexpr uint32_t kPerSenderIntervalMs = 1000;

    // True when an answer to this sender may go out at tick nNowMs (milliseconds).
    bool Allow(const sockaddr_in& to, uint32_t nNowMs);

private:
    struct SEntry {
        uint32_t nAddr = 0;
        uint32_t nLastMs = 0;
        bool bUsed = false;
    };
    static constexpr size_t kEntries = 256;  // senders remembered; the oldest is forgotten first

    std::array<SEntry, kEntries> m_aEntries{};
    uint32_t m_nWindowStartMs = 0;
    int m_nInWindow = 0;
};
