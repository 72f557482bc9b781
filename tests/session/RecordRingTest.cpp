// The ring between the socket thread and the recording's writer: entries come out whole and in
// order across the wrap, a full ring refuses and counts instead of waiting, and a producer and a
// consumer on two threads lose nothing that was accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "CRecordRing.h"

namespace {

std::vector<uint8_t> Entry(uint32_t nNumber, size_t nLength) {
    std::vector<uint8_t> ab(nLength);
    for (size_t i = 0; i < nLength; ++i) {
        ab[i] = static_cast<uint8_t>(nNumber * 31 + i);
    }
    std::memcpy(ab.data(), &nNumber, std::min(sizeof nNumber, nLength));
    return ab;
}

TEST(RecordRing, EntriesComeOutWholeAndInOrderAcrossTheWrap) {
    CRecordRing ring;
    std::vector<uint8_t> abOut(CRecordRing::MAX_PAYLOAD);
    int nType = 0;
    int nSpeaker = 0;
    // Odd lengths, so that headers and payloads straddle the end of the buffer many times.
    for (uint32_t n = 0; n < 20000; ++n) {
        const std::vector<uint8_t> ab = Entry(n, 5 + n % 997);
        ASSERT_TRUE(ring.Push(240 + static_cast<int>(n % 3), static_cast<int>(n % 16) - 1,
                              ab.data(), static_cast<int>(ab.size())));
        if (n % 7 == 6) {  // fall behind a little, then catch up
            continue;
        }
        for (int i = 0; i < 2 && ring.QueuedBytes() > 0; ++i) {
            const int nLength = ring.Pop(nType, nSpeaker, abOut.data());
            ASSERT_GT(nLength, 0);
            uint32_t nNumber = 0;
            std::memcpy(&nNumber, abOut.data(), sizeof nNumber);
            const std::vector<uint8_t> abWant = Entry(nNumber, 5 + nNumber % 997);
            ASSERT_EQ(std::vector<uint8_t>(abOut.begin(), abOut.begin() + nLength), abWant);
            EXPECT_EQ(nType, 240 + static_cast<int>(nNumber % 3));
            EXPECT_EQ(nSpeaker, static_cast<int>(nNumber % 16) - 1);
        }
    }
    EXPECT_EQ(ring.Dropped(), 0u);
}

TEST(RecordRing, FullRingRefusesAndCountsAndDiscardEmptiesIt) {
    CRecordRing ring;
    const std::vector<uint8_t> ab(CRecordRing::MAX_PAYLOAD, 7);
    int nAccepted = 0;
    while (ring.Push(241, 0, ab.data(), static_cast<int>(ab.size()))) {
        ++nAccepted;
        ASSERT_LT(nAccepted, 100);
    }
    EXPECT_EQ(nAccepted, static_cast<int>(CRecordRing::CAPACITY / (ab.size() + 8)));
    EXPECT_EQ(ring.Dropped(), 1u);
    EXPECT_FALSE(ring.Push(241, 0, ab.data(), static_cast<int>(ab.size())));
    EXPECT_EQ(ring.Dropped(), 2u);
    ring.Discard();
    EXPECT_EQ(ring.QueuedBytes(), 0u);
    std::vector<uint8_t> abOut(CRecordRing::MAX_PAYLOAD);
    int nType = 0;
    int nSpeaker = 0;
    EXPECT_EQ(ring.Pop(nType, nSpeaker, abOut.data()), -1);
    EXPECT_TRUE(ring.Push(241, 0, ab.data(), 1));
    EXPECT_EQ(ring.Pop(nType, nSpeaker, abOut.data()), 1);
    const uint8_t b = 1;
    EXPECT_FALSE(ring.Push(241, 0, &b, 0)) << "an empty payload is not queued";
}

// A producer that never waits against a consumer that sleeps in Wait: every accepted entry
// arrives once, in order; the refused ones are exactly those counted.
TEST(RecordRing, ProducerAndConsumerThreadsLoseOnlyWhatWasCounted) {
    CRecordRing ring;
    constexpr uint32_t N = 200000;
    std::atomic<bool> bDone{false};
    std::vector<uint32_t> received;
    std::thread consumer([&] {
        std::vector<uint8_t> abOut(CRecordRing::MAX_PAYLOAD);
        int nType = 0;
        int nSpeaker = 0;
        for (;;) {
            ring.Wait();
            const bool bLast = bDone.load();
            while (ring.Pop(nType, nSpeaker, abOut.data()) > 0) {
                uint32_t n = 0;
                std::memcpy(&n, abOut.data(), sizeof n);
                received.push_back(n);
            }
            if (bLast) {
                return;
            }
        }
    });
    unsigned nRefused = 0;
    for (uint32_t n = 0; n < N; ++n) {
        const std::vector<uint8_t> ab = Entry(n, 400);
        nRefused += ring.Push(241, 0, ab.data(), 400) ? 0 : 1;
    }
    bDone = true;
    ring.Wake();
    consumer.join();
    EXPECT_EQ(ring.Dropped(), nRefused);
    EXPECT_EQ(received.size() + nRefused, N);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
}

}  // namespace
