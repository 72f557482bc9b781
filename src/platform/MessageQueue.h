#pragma once
// A thread's message queue: the stand-in of the platform's thread messages.
//
// Any thread may post; one owner thread takes messages out. The queue is a fixed ring allocated
// at construction, so posting never allocates (device notifications are posted from audio
// threads). A quit request is a flag rather than a ring entry, so it can never be lost to a full
// queue; it is reported once every message posted before it has been taken.
//
// WakeFd() is readable while a message or a quit is pending, so the owner can poll() it together
// with a socket.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

struct SMessage {
    uint32_t nMsg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class CMessageQueue {
public:
    static constexpr size_t kDefaultCapacity = 1024;  // messages, like a thread queue's limit

    explicit CMessageQueue(size_t nCapacity = kDefaultCapacity);
    ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Any thread. Returns false when the queue is full (the message is lost, as on the platform).
    bool Post(uint32_t nMsg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Any thread. Never fails; Get() reports it after the messages already queued.
    void PostQuit();

    // Owner thread. Blocks until a message arrives; false once the quit request is reached
    // (the quit stays pending, so every later Get also returns false).
    bool Get(SMessage& msg);
    // Owner thread. Like Get, but waits at most nTimeoutMs (-1: forever). Returns 1 with a
    // message, 0 on time-out, -1 on quit.
    int Wait(SMessage& msg, int nTimeoutMs);
    // Owner thread. Takes a message if one is queued; never blocks, never reports the quit.
    bool Peek(SMessage& msg);
    bool IsQuitPosted() const;

    int WakeFd() const { return m_fdWake; }

private:
    void SignalLocked();
    void DrainLocked();

    mutable std::mutex m_lock;
    std::vector<SMessage> m_aRing;
    size_t m_nHead = 0;   // index of the oldest message
    size_t m_nCount = 0;  // messages queued
    bool m_bQuit = false;
    bool m_bSignalled = false;  // the eventfd counter is non-zero
    int m_fdWake = -1;
};
