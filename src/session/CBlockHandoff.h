#pragma once
// A single-producer, single-consumer ring of fixed-size slots that carries received blocks from
// the network thread to the audio thread without a lock: the producer copies a block into the
// next free slot and publishes it with one release store; the consumer copies it out and frees
// the slot with another. A full ring refuses the block (the caller counts it).
//
// Threads: Push from one producer thread only, Pop from one consumer thread only. Neither
// allocates, waits or logs. The slots are allocated once by the constructor.

#include <atomic>
#include <cstdint>
#include <memory>

class CBlockHandoff {
public:
    // nSlots blocks of at most nSlotBytes bytes each.
    CBlockHandoff(int nSlots, int nSlotBytes);

    // Producer: copies nBytes (1..SlotBytes()) from pData. Returns 0, or -1 when the ring is full
    // or the length is out of range (the block is dropped).
    int Push(const void* pData, int nBytes);

    // Consumer: copies the oldest block into pOut (room for SlotBytes() bytes) and returns its
    // length; 0 when the ring is empty.
    int Pop(void* pOut);

    // Consumer: blocks waiting to be popped.
    int Waiting() const {
        return static_cast<int>(m_nHead.load(std::memory_order_acquire) -
                                m_nTail.load(std::memory_order_relaxed));
    }

    int SlotBytes() const { return m_nSlotBytes; }

private:
    const int m_nSlots;
    const int m_nSlotBytes;
    std::unique_ptr<uint8_t[]> m_pData;            // m_nSlots x m_nSlotBytes
    std::unique_ptr<int32_t[]> m_pLengths;         // bytes in each slot
    alignas(64) std::atomic<uint32_t> m_nHead{0};  // blocks pushed; written by the producer
    alignas(64) std::atomic<uint32_t> m_nTail{0};  // blocks popped; written by the consumer
};
