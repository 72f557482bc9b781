#pragma once
// The session's own clock: a thread that calls the tick once per interval (a second in the
// program), so the session runs the same with a window, without one, and in tests. It sleeps
// between ticks on a condition variable; Stop wakes it and joins it.
//
// Thread rules: Start and Stop on one thread (the one that built the session); the tick runs on
// the clock's thread, one at a time, never after Stop has returned.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CSessionClock {
public:
    CSessionClock() = default;
    ~CSessionClock();
    CSessionClock(const CSessionClock&) = delete;
    CSessionClock& operator=(const CSessionClock&) = delete;

    // Starts ticking: the first tick comes one interval from now. A running clock is stopped
    // first.
    void Start(std::function<void()> onTick, uint32_t nIntervalMs = 1000);
    // Ends the clock's thread and waits for it; nothing when it does not run.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    void Run(std::function<void()> onTick, uint32_t nIntervalMs);

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cvStop;
    bool m_bStop = false;  // guarded by m_lock
};
