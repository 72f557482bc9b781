/*
 * Tests CMessageQueue: messages posted from another thread arrive in order before the quit, a
 * queue built with a capacity refuses further posts but still accepts the quit, and WakeFd is
 * readable exactly while something waits to be taken.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "MessageQueue.h"

namespace {

bool IsReadable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
}

TEST(MessageQueue, DeliversInOrderAcrossThreadsThenQuit) {
    CMessageQueue queue;
    std::thread poster([&] {
        for (uint32_t i = 0; i < 500; ++i) {
            // Post returns false while the queue is full, so the poster yields and retries instead
            // of dropping a value.
            while (!queue.Post(WM_USER + 1, i, -static_cast<intptr_t>(i))) {
                std::this_thread::yield();
            }
        }
        queue.PostQuit();
    });
    SMessage msg;
    uintptr_t nExpected = 0;
    while (queue.Get(msg)) {
        ASSERT_EQ(msg.wParam, nExpected);
        ASSERT_EQ(msg.lParam, -static_cast<intptr_t>(nExpected));
        ++nExpected;
    }
    poster.join();
    EXPECT_EQ(nExpected, 500u);    // the quit came after every earlier message
    EXPECT_FALSE(queue.Get(msg));  // and stays
}

TEST(MessageQueue, FullQueueRefusesButNeverLosesTheQuit) {
    CMessageQueue queue(2);
    EXPECT_TRUE(queue.Post(WM_USER, 1));
    EXPECT_TRUE(queue.Post(WM_USER, 2));
    EXPECT_FALSE(queue.Post(WM_USER, 3));
    // The quit is posted into a full queue, yet both earlier messages still come out before Get
    // returns false.
    queue.Post(WM_QUIT);
    SMessage msg;
    ASSERT_TRUE(queue.Get(msg));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(queue.Get(msg));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(queue.Get(msg));
}

TEST(MessageQueue, WakeFdFollowsPendingMessages) {
    CMessageQueue queue;
    EXPECT_FALSE(IsReadable(queue.WakeFd()));
    queue.Post(WM_USER);
    queue.Post(WM_USER);
    EXPECT_TRUE(IsReadable(queue.WakeFd()));
    SMessage msg;
    EXPECT_TRUE(queue.Peek(msg));
    // Peek takes the message; with one still waiting the descriptor stays readable, and it clears
    // only once the last is taken.
    EXPECT_TRUE(IsReadable(queue.WakeFd()));
    EXPECT_TRUE(queue.Peek(msg));
    EXPECT_FALSE(IsReadable(queue.WakeFd()));
    EXPECT_FALSE(queue.Peek(msg));
    queue.PostQuit();
    EXPECT_TRUE(IsReadable(queue.WakeFd()));
}

TEST(MessageQueue, WaitTimesOutWithoutMessages) {
    CMessageQueue queue;
    SMessage msg;
    // Wait returns 0 when the 10 ms pass with nothing queued, and 1 with the message filled in.
    EXPECT_EQ(queue.Wait(msg, 10), 0);
    queue.Post(WM_USER, 7);
    EXPECT_EQ(queue.Wait(msg, 10), 1);
    EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
