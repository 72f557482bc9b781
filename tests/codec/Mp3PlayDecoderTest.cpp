// The MP3 decoder the playout runs in the device's pull: payloads cut anywhere still give the
// signal, unit by unit; junk and floods are survived with a bounded backlog; and after Open
// nothing it does allocates (the C allocator is counted here, as libmpg123 is C).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <vector>

#include "CMp3PlayDecoder.h"
#include "Mp3TestSupport.h"

#if !defined(__SANITIZE_ADDRESS__)
// glibc's own entry points, so this program's malloc family counts calls from every library.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}
namespace {
std::atomic<bool> g_bCountAllocations{false};
std::atomic<int> g_nAllocations{0};
void Count() {
    if (g_bCountAllocations.load(std::memory_order_relaxed)) {
        g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace
extern "C" void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    Count();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
#define TALVANE_COUNTS_ALLOCATIONS 1
#endif

namespace {

constexpr int UNIT = 1152;

class Mp3PlayDecoderTest : public ::testing::TestWithParam<std::vector<size_t>> {
protected:
    static void SetUpTestSuite() {
        s_anSignal = MakeTestSignal(2 * 44100);
        s_aSent = EncodeSignal(s_anSignal);
    }
    void SetUp() override {
        ASSERT_FALSE(s_aSent.empty());
        ASSERT_EQ(m_dec.Open(), 0);
    }
    // Feeds each payload and reads whole units after it, as the playout's drain does.
    std::vector<int16_t> Play(const Payloads& aPayloads, int* pnShortReads = nullptr) {
        // Room for all the sent frames at once, so the counted part allocates nothing itself.
        std::vector<int16_t> anOut;
        anOut.reserve(2 * UNIT * (s_aSent.size() + 2));
        std::vector<int16_t> anUnit(2 * UNIT);
        for (const auto& ab : aPayloads) {
            m_dec.Feed(ab.data(), static_cast<int>(ab.size()));
            for (int n; (n = m_dec.Read(anUnit.data(), UNIT)) > 0;) {
                if (n != UNIT && pnShortReads != nullptr) {
                    ++*pnShortReads;
                }
                anOut.insert(anOut.end(), anUnit.begin(), anUnit.begin() + 2 * n);
            }
        }
        return anOut;
    }

    static inline std::vector<int16_t> s_anSignal;
    static inline Payloads s_aSent;
    CMp3PlayDecoder m_dec;
};

// Payload sizes (taken in turn; empty: as the encoder sent them).
INSTANTIATE_TEST_SUITE_P(Cuts, Mp3PlayDecoderTest,
                         ::testing::Values(std::vector<size_t>{}, std::vector<size_t>{1},
                                           std::vector<size_t>{100, 7, 500},
                                           std::vector<size_t>{1464}));

TEST_P(Mp3PlayDecoderTest, CutPayloadsGiveTheSignalInWholeUnits) {
    const Payloads aPayloads = GetParam().empty() ? s_aSent : Resplit(s_aSent, GetParam());
    int nShortReads = 0;
    const std::vector<int16_t> anOut = Play(aPayloads, &nShortReads);
    // Every frame but the one the decoder holds back until the next comes.
    EXPECT_GE(anOut.size() / 2, (s_aSent.size() - 1) * UNIT);
    EXPECT_EQ(nShortReads, 0);
    int nLag = 0;
    EXPECT_GE(StereoCorrelation(s_anSignal, anOut, 3000, nLag), 0.95) << "lag " << nLag;
}

TEST_F(Mp3PlayDecoderTest, JunkFloodIsBoundedAndTheStreamRecovers) {
    std::mt19937 rng(7);
    std::vector<uint8_t> abJunk(1464);
    Payloads aFlood;
    for (int i = 0; i < 100; ++i) {  // 146 KB: far past the backlog kept
        for (auto& b : abJunk) {
            b = static_cast<uint8_t>(rng());
        }
        aFlood.push_back(abJunk);
    }
    for (const auto& ab : aFlood) {  // fed with nothing read (no playout slot was free)
        m_dec.Feed(ab.data(), static_cast<int>(ab.size()));
    }
    EXPECT_GT(m_dec.Discarded(), 0u);
    EXPECT_TRUE(Play(aFlood).empty());
    const std::vector<int16_t> anOut = Play(s_aSent);
    EXPECT_GE(anOut.size() / 2, (s_aSent.size() - 2) * UNIT);
}

TEST_F(Mp3PlayDecoderTest, FeedAndReadAllocateNothingAfterOpen) {
#if defined(TALVANE_COUNTS_ALLOCATIONS)
    const std::vector<uint8_t> abJunk(1464, 0x5A);
    std::vector<int16_t> anUnit(2 * UNIT);
    auto play = [&] {
        int nFrames = 0;
        for (const auto& ab : s_aSent) {
            m_dec.Feed(ab.data(), static_cast<int>(ab.size()));
            for (int n; (n = m_dec.Read(anUnit.data(), UNIT)) > 0;) {
                nFrames += n;
            }
        }
        return nFrames;
    };
    g_nAllocations = 0;
    g_bCountAllocations = true;
    const int nFirst = play();
    for (int i = 0; i < 30; ++i) {  // a backlog past the limit: the stream starts again
        m_dec.Feed(abJunk.data(), static_cast<int>(abJunk.size()));
    }
    const int nAgain = play();
    g_bCountAllocations = false;
    EXPECT_GT(nFirst, 0);
    EXPECT_GT(nAgain, 0);
    EXPECT_GT(m_dec.Discarded(), 0u);
    EXPECT_EQ(g_nAllocations.load(), 0);
#else
    GTEST_SKIP() << "the address sanitizer owns the allocator in this build";
#endif
}

}  // namespace
