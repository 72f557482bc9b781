#pragma once
// Which datagram counters of one sender have been accepted: a sliding bitmap of the last
// kBits counters, kept in a ring of 64-bit blocks so that sliding forward clears whole blocks
// instead of shifting bits (as in WireGuard and RFC 6479). A counter is fresh when it is newer
// than any seen, or inside the window and not yet seen; anything older than the window counts as
// seen. At least kWindow counters behind the newest are always remembered.
// Thread rules: one thread (the socket thread); no allocation.

#include <array>
#include <cstddef>
#include <cstdint>

class CReplayWindow {
public:
    static constexpr size_t kBits = 1024;
    static constexpr size_t kBlockBits = 64;
    static constexpr uint64_t kWindow = kBits - kBlockBits;  // counters behind the newest

    // True when nCounter may be accepted. Counter 0 is never fresh (senders start at 1).
    bool IsFresh(uint64_t nCounter) const;
    // Marks nCounter as seen and slides the window when it is the newest. Call only after the
    // datagram proved authentic, and only with a counter IsFresh() allowed.
    void Accept(uint64_t nCounter);
    void Reset();

private:
    static constexpr size_t kBlocks = kBits / kBlockBits;

    std::array<uint64_t, kBlocks> m_aBlocks{};
    uint64_t m_nNewest = 0;  // the highest accepted counter; 0 before the first
};
