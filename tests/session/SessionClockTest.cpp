// The session's clock on its own thread: it ticks without any event loop and Stop ends it, even
// in the middle of a long interval.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CSessionClock.h"

namespace {

// Waits up to a generous deadline for the condition.
template <typename F>
bool WaitFor(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(SessionClock, TicksOnItsOwnThreadUntilStopped) {
    CSessionClock clock;
    std::atomic<int> nTicks{0};
    std::atomic<bool> bOffThread{true};
    const std::thread::id self = std::this_thread::get_id();
    clock.Start(
        [&] {
            bOffThread = bOffThread && std::this_thread::get_id() != self;
            ++nTicks;
        },
        5);
    EXPECT_TRUE(clock.IsRunning());
    EXPECT_TRUE(WaitFor([&] { return nTicks.load() >= 3; }));
    clock.Stop();
    EXPECT_FALSE(clock.IsRunning());
    EXPECT_TRUE(bOffThread.load());
}

// A long interval does not hold up the end: Stop wakes the sleeping clock.
TEST(SessionClock, StopWakesASleepingClock) {
    CSessionClock clock;
    std::atomic<int> nTicks{0};
    clock.Start([&] { ++nTicks; }, 3'600'000);
    clock.Stop();
    EXPECT_EQ(nTicks.load(), 0);
    clock.Stop();  // a second Stop is harmless
}

}  // namespace
