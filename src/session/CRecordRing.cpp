/*
 * Stores each entry as an 8-byte header followed by its payload in a power-of-two byte ring,
 * placed by free-running 64-bit head and tail byte counts that are masked to positions, so an
 * entry may wrap past the end. Push writes the whole entry before it publishes the new head with
 * release order, and Pop reads only up to the head it acquired, so the consumer never sees a
 * half-written entry. Pop then publishes its tail so the producer may reuse that space.
 */
#include "CRecordRing.h"

#include <cerrno>
#include <cstring>

namespace {

// Before each payload: its length, packet type and speaker.
struct SEntryHeader {
    int32_t nLength;
    int16_t nType;
    int16_t nSpeaker;
};
constexpr size_t HEADER_SIZE = sizeof(SEntryHeader);
static_assert(HEADER_SIZE == 8);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the socket thread never waits");
// The masks in CopyIn and CopyOut equal a modulo only for a power of two.
static_assert((CRecordRing::CAPACITY & (CRecordRing::CAPACITY - 1)) == 0, "a power of two");

}  // namespace

CRecordRing::CRecordRing() : m_abRing(new uint8_t[CAPACITY]) {
    sem_init(&m_semReady, 0, 0);
}

CRecordRing::~CRecordRing() {
    sem_destroy(&m_semReady);
}

void CRecordRing::CopyIn(uint64_t nAt, const void* pData, size_t n) {
    const size_t nStart = static_cast<size_t>(nAt) & (CAPACITY - 1);
    // Bytes up to the ring's end go first and the rest go from index 0: with nStart = CAPACITY - 3
    // and n = 8, three bytes go at the end and five at the start.
    const size_t nFirst = n < CAPACITY - nStart ? n : CAPACITY - nStart;
    std::memcpy(&m_abRing[nStart], pData, nFirst);
    std::memcpy(&m_abRing[0], static_cast<const uint8_t*>(pData) + nFirst, n - nFirst);
}

void CRecordRing::CopyOut(uint64_t nAt, void* pData, size_t n) const {
    const size_t nStart = static_cast<size_t>(nAt) & (CAPACITY - 1);
    const size_t nFirst = n < CAPACITY - nStart ? n : CAPACITY - nStart;
    std::memcpy(pData, &m_abRing[nStart], nFirst);
    std::memcpy(static_cast<uint8_t*>(pData) + nFirst, &m_abRing[0], n - nFirst);
}

bool CRecordRing::Push(int nType, int nSpeaker, const uint8_t* pPayload, int nLength) {
    if (pPayload == nullptr || nLength <= 0 || nLength > MAX_PAYLOAD) {
        return false;
    }
    const uint64_t nHead = m_nHead.load(std::memory_order_relaxed);
    const uint64_t nTail = m_nTail.load(std::memory_order_acquire);
    const size_t nEntry = HEADER_SIZE + static_cast<size_t>(nLength);
    // nHead - nTail is the number of bytes still queued, so the free room is CAPACITY minus that.
    if (CAPACITY - static_cast<size_t>(nHead - nTail) < nEntry) {
        m_nDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const SEntryHeader header{nLength, static_cast<int16_t>(nType), static_cast<int16_t>(nSpeaker)};
    CopyIn(nHead, &header, HEADER_SIZE);
    CopyIn(nHead + HEADER_SIZE, pPayload, static_cast<size_t>(nLength));
    m_nHead.store(nHead + nEntry, std::memory_order_release);
    sem_post(&m_semReady);
    return true;
}

int CRecordRing::Pop(int& nType, int& nSpeaker, uint8_t* pOut) {
    const uint64_t nTail = m_nTail.load(std::memory_order_relaxed);
    const uint64_t nHead = m_nHead.load(std::memory_order_acquire);
    if (nHead == nTail) {
        return -1;
    }
    SEntryHeader header{};
    CopyOut(nTail, &header, HEADER_SIZE);
    // Push never queues more than MAX_PAYLOAD bytes, so pOut needs room for that many.
    CopyOut(nTail + HEADER_SIZE, pOut, static_cast<size_t>(header.nLength));
    nType = header.nType;
    nSpeaker = header.nSpeaker;
    m_nTail.store(nTail + HEADER_SIZE + static_cast<size_t>(header.nLength),
                  std::memory_order_release);
    return header.nLength;
}

void CRecordRing::Discard() {
    m_nTail.store(m_nHead.load(std::memory_order_acquire), std::memory_order_release);
    // Takes back the posts of the discarded entries, so the next Wait does not wake for them.
    while (sem_trywait(&m_semReady) == 0) {
    }
}

void CRecordRing::Wait() {
    // A signal that interrupts the sleep does not count as a wake-up.
    while (sem_wait(&m_semReady) != 0 && errno == EINTR) {
    }
}

void CRecordRing::Wake() {
    sem_post(&m_semReady);
}

size_t CRecordRing::QueuedBytes() const {
    return static_cast<size_t>(m_nHead.load(std::memory_order_acquire) -
                               m_nTail.load(std::memory_order_acquire));
}
