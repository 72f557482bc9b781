/*
 * Implements a bounded ring of messages under one mutex, with an eventfd that is readable while
 * anything is pending. Post and PostQuit write the eventfd only when it is not yet signalled. Peek
 * reads it back once the ring is empty and no quit is set. Wait combines them: it takes a message
 * if one is queued, else reports the quit, else polls the eventfd.
 */
#include "MessageQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// A capacity of zero becomes one so the modulo arithmetic never divides by zero.
CMessageQueue::CMessageQueue(size_t nCapacity) : m_aRing(nCapacity == 0 ? 1 : nCapacity) {
    m_fdWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fdWake < 0) {
        std::abort();  // without a wake-up descriptor no thread of ours could run
    }
}

CMessageQueue::~CMessageQueue() {
    close(m_fdWake);
}

// m_bSignalled keeps the counter at one write, so the single read in DrainLocked clears it.
void CMessageQueue::SignalLocked() {
    if (!m_bSignalled) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_fdWake, &one, sizeof one);
        m_bSignalled = true;
    }
}

void CMessageQueue::DrainLocked() {
    // Never drained while a quit is set, so the descriptor stays readable for every later poll.
    if (m_bSignalled && m_nCount == 0 && !m_bQuit) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = read(m_fdWake, &value, sizeof value);
        m_bSignalled = false;
    }
}

bool CMessageQueue::Post(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) {
    // WM_QUIT takes the flag path, so a full ring cannot refuse it.
    if (nMsg == WM_QUIT) {
        PostQuit();
        return true;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nCount == m_aRing.size()) {
        return false;
    }
    // Example: with capacity 4, head 3 and count 2, the message goes into slot (3 + 2) % 4 = 1.
    m_aRing[(m_nHead + m_nCount) % m_aRing.size()] = SMessage{nMsg, wParam, lParam};
    ++m_nCount;
    SignalLocked();
    return true;
}

void CMessageQueue::PostQuit() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bQuit = true;
    SignalLocked();
}

bool CMessageQueue::IsQuitPosted() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bQuit;
}

bool CMessageQueue::Peek(SMessage& msg) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nCount == 0) {
        return false;
    }
    msg = m_aRing[m_nHead];
    m_nHead = (m_nHead + 1) % m_aRing.size();
    --m_nCount;
    DrainLocked();
    return true;
}

int CMessageQueue::Wait(SMessage& msg, int nTimeoutMs) {
    for (;;) {
        if (Peek(msg)) {
            return 1;
        }
        // Messages are taken before the quit is checked, so those posted before it come out first.
        if (IsQuitPosted()) {
            return -1;
        }
        pollfd pfd{m_fdWake, POLLIN, 0};
        int n = poll(&pfd, 1, nTimeoutMs);
        if (n == 0) {
            return 0;
        }
        // After a signal interrupts poll, the loop polls again with the full timeout.
        if (n < 0 && errno != EINTR) {
            return -1;
        }
    }
}

bool CMessageQueue::Get(SMessage& msg) {
    return Wait(msg, -1) == 1;
}
