#pragma once
// A fixed ring of pointers between one producer and one consumer, without locks: Push and Pop
// never wait and never allocate, so an audio callback can use either end. The role of producer
// (or consumer) may pass from one thread to another as long as the hand-over itself is ordered
// (a mutex or an acquire/release flag), never two threads at the same end at once.

#include <atomic>
#include <cstddef>

template <typename T, size_t N>
class CSpscRing {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity must be a power of two");

public:
    // False when the ring is full (the item is not taken).
    bool Push(T* p) {
        const size_t nTail = m_nTail.load(std::memory_order_relaxed);
        if (nTail - m_nHead.load(std::memory_order_acquire) == N) {
            return false;
        }
        m_ap[nTail & (N - 1)] = p;
        m_nTail.store(nTail + 1, std::memory_order_release);
        return true;
    }
    // Null when the ring is empty.
    T* Pop() {
        const size_t nHead = m_nHead.load(std::memory_order_relaxed);
        if (nHead == m_nTail.load(std::memory_order_acquire)) {
            return nullptr;
        }
        T* p = m_ap[nHead & (N - 1)];
        m_nHead.store(nHead + 1, std::memory_order_release);
        return p;
    }

private:
    T* m_ap[N] = {};
    alignas(64) std::atomic<size_t> m_nHead{0};  // next to pop; the consumer's
    alignas(64) std::atomic<size_t> m_nTail{0};  // next to push; the producer's
};
