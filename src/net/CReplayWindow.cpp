/*
 * Keeps the window as a ring of 64-bit blocks, indexed by counter / 64 modulo kBlocks. IsFresh
 * only reads the ring; Accept clears the blocks the newest counter moves into, then sets one bit.
 */
#include "CReplayWindow.h"

namespace {

constexpr uint64_t BlockOf(uint64_t nCounter) {
    return nCounter / CReplayWindow::kBlockBits;
}
constexpr uint64_t BitOf(uint64_t nCounter) {
    return uint64_t{1} << (nCounter % CReplayWindow::kBlockBits);
}

}  // namespace

bool CReplayWindow::IsFresh(uint64_t nCounter) const {
    if (nCounter == 0) {
        return false;
    }
    if (nCounter > m_nNewest) {
        return true;
    }
    // With newest 2000, counter 1040 (960 behind) is refused without reading its bit, while 1041
    // is checked against its bit.
    if (m_nNewest - nCounter >= kWindow) {
        return false;
    }
    return (m_aBlocks[BlockOf(nCounter) % kBlocks] & BitOf(nCounter)) == 0;
}

void CReplayWindow::Accept(uint64_t nCounter) {
    const uint64_t nBlock = BlockOf(nCounter);
    if (nCounter > m_nNewest) {
        // Blocks the window slides over start empty; a jump past the whole ring clears it all.
        const uint64_t nNewestBlock = BlockOf(m_nNewest);
        // Newest 130 (block 2) and counter 300 (block 4) clear blocks 3 and 4; a jump of 16 or
        // more blocks clears all 16.
        const uint64_t nClear = nBlock - nNewestBlock < kBlocks ? nBlock - nNewestBlock : kBlocks;
        for (uint64_t i = 1; i <= nClear; ++i) {
            m_aBlocks[(nNewestBlock + i) % kBlocks] = 0;
        }
        m_nNewest = nCounter;
    }
    m_aBlocks[nBlock % kBlocks] |= BitOf(nCounter);
}

void CReplayWindow::Reset() {
    m_aBlocks.fill(0);
    m_nNewest = 0;
}
