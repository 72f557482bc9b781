/*
 * Implements the lock-free ring with head and tail as free-running 32-bit counters. Their
 * difference is the fill level, and a slot's index is its counter modulo the slot count.
 */
#include "CBlockHandoff.h"

#include <cstring>

CBlockHandoff::CBlockHandoff(int nSlots, int nSlotBytes)
    : m_nSlots(nSlots),
      m_nSlotBytes(nSlotBytes),
      m_pData(new uint8_t[static_cast<size_t>(nSlots) * static_cast<size_t>(nSlotBytes)]),
      m_pLengths(new int32_t[static_cast<size_t>(nSlots)]) {}

int CBlockHandoff::Push(const void* pData, int nBytes) {
    if (pData == nullptr || nBytes <= 0 || nBytes > m_nSlotBytes) {
        return -1;
    }
    const uint32_t nHead = m_nHead.load(std::memory_order_relaxed);
    // Unsigned subtraction gives the fill level even after the counters wrap. The acquire pairs
    // with Pop's release, so the consumer has finished copying out of a slot before it is
    // overwritten.
    if (nHead - m_nTail.load(std::memory_order_acquire) >= static_cast<uint32_t>(m_nSlots)) {
        return -1;
    }
    const size_t nSlot = nHead % static_cast<uint32_t>(m_nSlots);
    std::memcpy(&m_pData[nSlot * static_cast<size_t>(m_nSlotBytes)], pData,
                static_cast<size_t>(nBytes));
    m_pLengths[nSlot] = nBytes;
    // The release makes the copied bytes and length visible before the consumer can see the new
    // head.
    m_nHead.store(nHead + 1, std::memory_order_release);
    return 0;
}

int CBlockHandoff::Pop(void* pOut) {
    const uint32_t nTail = m_nTail.load(std::memory_order_relaxed);
    if (nTail == m_nHead.load(std::memory_order_acquire)) {
        return 0;
    }
    const size_t nSlot = nTail % static_cast<uint32_t>(m_nSlots);
    const int nBytes = m_pLengths[nSlot];
    std::memcpy(pOut, &m_pData[nSlot * static_cast<size_t>(m_nSlotBytes)],
                static_cast<size_t>(nBytes));
    m_nTail.store(nTail + 1, std::memory_order_release);
    return nBytes;
}
