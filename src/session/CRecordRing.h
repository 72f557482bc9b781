#pragma once
// The hand-over of received voice from the socket thread to the recording's writer thread: a
// ring of bytes with one producer and one consumer and no lock. Each entry is the payload of one
// received voice datagram as it arrived, with its packet type and the speaker it came from.
//
// The producer never waits and never allocates: an entry that does not fit is dropped and
// counted. The consumer sleeps on a semaphore that each push posts (sem_post neither blocks
// nor allocates).
//
// Thread rules: Push on one producer thread (the socket thread); Pop, Discard and Wait on one
// consumer thread at a time (the writer thread while it runs, else the GUI thread that starts
// and joins it). Dropped() from any thread.

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CRecordRing {
public:
    // 512 KiB: at the largest voice rate (MP3, 14 KB/s) half a minute of stalled disk.
    static constexpr size_t CAPACITY = size_t{1} << 19;
    // The largest payload an entry takes (a datagram's whole payload always fits).
    static constexpr int MAX_PAYLOAD = 65536;

    CRecordRing();
    ~CRecordRing();
    CRecordRing(const CRecordRing&) = delete;
    CRecordRing& operator=(const CRecordRing&) = delete;

    // Producer: queues one payload. False when it does not fit now (counted in Dropped), or
    // when it is empty or longer than MAX_PAYLOAD.
    bool Push(int nType, int nSpeaker, const uint8_t* pPayload, int nLength);
    // Consumer: takes the oldest entry into pOut (room for MAX_PAYLOAD bytes). Its length, or -1
    // when the ring is empty.
    int Pop(int& nType, int& nSpeaker, uint8_t* pOut);
    // Consumer: drops every queued entry.
    void Discard();
    // Consumer: sleeps until a push or Wake; returns at once if one came since the last call.
    void Wait();
    // Any thread: ends one Wait.
    void Wake();
    // Entries refused since construction because the ring was full.
    unsigned Dropped() const { return m_nDropped.load(std::memory_order_relaxed); }
    size_t QueuedBytes() const;

private:
    void CopyIn(uint64_t nAt, const void* pData, size_t n);
    void CopyOut(uint64_t nAt, void* pData, size_t n) const;

    std::unique_ptr<uint8_t[]> m_abRing;
    std::atomic<uint64_t> m_nHead{0};  // bytes ever pushed; written by the producer
    std::atomic<uint64_t> m_nTail{0};  // bytes ever popped; written by the consumer
    std::atomic<unsigned> m_nDropped{0};
    sem_t m_semReady;
};
