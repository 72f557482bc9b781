#include "CSessionClock.h"

#include <chrono>
#include <utility>

CSessionClock::~CSessionClock() {
    Stop();
}

void CSessionClock::Start(std::function<void()> onTick, uint32_t nIntervalMs) {
    Stop();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = false;
    }
    m_thread = std::thread(&CSessionClock::Run, this, std::move(onTick), nIntervalMs);
}

void CSessionClock::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
    }
    m_cvStop.notify_all();
    m_thread.join();
}

void CSessionClock::Run(std::function<void()> onTick, uint32_t nIntervalMs) {
    // Ticks keep to the interval on average: the next one is due an interval after the last
    // was due, however long a tick took; one that is late is not made up twice.
    const auto interval = std::chrono::milliseconds(nIntervalMs);
    auto due = std::chrono::steady_clock::now() + interval;
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_cvStop.wait_until(lock, due, [this] { return m_bStop; })) {
        lock.unlock();
        onTick();
        lock.lock();
        due += interval;
        const auto now = std::chrono::steady_clock::now();
        if (due <= now) {
            due = now + interval;
        }
    }
}
