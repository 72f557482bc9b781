// The capture-cleaning stage with each engine in each capture format: what it must do to
// silence, a voice-like tone, mains hum and an overloaded input, and that cleaning a block
// allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "CCaptureClean.h"
#include "CaptureFilters.h"

namespace {

// Set only around the code being measured; atomic so the replaced operator new can read it from
// any thread.
std::atomic<bool> g_bCountAllocations{false};
std::atomic<int> g_nAllocations{0};

}  // namespace

// Counts the C++ allocations made while g_bCountAllocations is set, the engines' libraries
// included. (Both libraries' C parts allocate only when they are set up.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t nBytes) {
    // Counted before the allocation, so an allocation that fails still counts.
    if (g_bCountAllocations.load()) {
        g_nAllocations.fetch_add(1);
    }
    // Size 0 asks malloc for 1 byte so operator new never returns null for a successful request; a
    // null from malloc is turned into std::bad_alloc.
    if (void* p = std::malloc(nBytes == 0 ? 1 : nBytes)) {
        return p;
    }
    throw std::bad_alloc();
}
// Both delete forms free, to match the malloc in operator new; the sized form ignores the size.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// A capture format: rate, channel count and block length in frames.
struct SFormat {
    const char* pszName;
    int nRate;
    int nChannels;
    int nFrames;  // per block
};

constexpr SFormat AFORMATS[] = {
    {"Adpcm22050", 22050, 1, 256},
    {"Opus48000", 48000, 1, 960},
    {"Mp3Stereo44100", 44100, 2, 1152},
};

using FSignal = std::function<double(double fSeconds)>;  // full scale 1.0

// Amplitude in dB relative to full scale; the floor 1e-9 turns silence into -180 dB instead of the
// log of zero.
double Db(double fAmplitude) {
    return 20 * std::log10(std::max(fAmplitude, 1e-9));
}

// RMS of af[nFrom, nTo) as a fraction of full scale 32768; needs nFrom < nTo.
double Rms(const std::vector<float>& af, size_t nFrom, size_t nTo) {
    double e = 0;
    for (size_t i = nFrom; i < nTo; ++i) {
        e += static_cast<double>(af[i]) * af[i];
    }
    return std::sqrt(e / static_cast<double>(nTo - nFrom)) / 32768.0;
}

// Runs fSignal for fSeconds through the stage block by block; the first channel of the output,
// and the input, as mono.
void RunThrough(CCaptureClean& stage, const SFormat& f, const FSignal& fSignal, double fSeconds,
                std::vector<float>& afIn, std::vector<float>& afOut, int16_t& nMaxOut) {
    // Whole blocks only: 2 s at 22050 Hz in 256-frame blocks is 44100 / 256 = 172.27, so 172
    // blocks.
    const int nBlocks = static_cast<int>(fSeconds * f.nRate / f.nFrames);
    std::vector<int16_t> anBlock(static_cast<size_t>(f.nFrames * f.nChannels));
    nMaxOut = 0;
    for (int b = 0; b < nBlocks; ++b) {
        for (int i = 0; i < f.nFrames; ++i) {
            const double t = static_cast<double>(b * f.nFrames + i) / f.nRate;
            // Held to the int16 range, so Overload's peaks of 4.0 arrive as full-scale clipping.
            const double x = std::clamp(fSignal(t) * 32768.0, -32768.0, 32767.0);
            afIn.push_back(static_cast<float>(x));
            // Every channel of a frame gets the same sample.
            for (int c = 0; c < f.nChannels; ++c) {
                anBlock[i * f.nChannels + c] = static_cast<int16_t>(x);
            }
        }
        // Process works in place and returns a peak, checked below against the block it leaves.
        const int nPeak = stage.Process(anBlock.data());
        int nBlockPeak = 0;
        for (int i = 0; i < f.nFrames * f.nChannels; ++i) {
            nBlockPeak = std::max(nBlockPeak, std::abs(static_cast<int>(anBlock[i])));
            nMaxOut = std::max<int16_t>(nMaxOut, static_cast<int16_t>(std::abs(anBlock[i])));
        }
        ASSERT_EQ(nPeak, nBlockPeak) << "the peak for the meter is the sent block's";
        for (int i = 0; i < f.nFrames; ++i) {
            // Compares the first and last channel; in mono the sample is compared with itself.
            ASSERT_EQ(anBlock[i * f.nChannels], anBlock[i * f.nChannels + f.nChannels - 1])
                << "stereo goes out with both channels equal";
            afOut.push_back(anBlock[i * f.nChannels]);
        }
    }
}

// The 0.5 - 0.5 cos envelope rises from 0 to 1 four times a second, so the peak is 0.1, -20 dBFS.
double Syllables(double t) {  // a 300 Hz voice-like tone, four syllables a second
    return 0.1 * std::sin(2 * std::numbers::pi * 300 * t) *
           (0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t));
}

// The harmonic amplitudes add to a peak of at most 0.12.
double Hum(double t) {  // mains hum with its harmonics, -20 dBFS peak-ish
    const double w = 2 * std::numbers::pi * 50 * t;
    return 0.06 * std::sin(w) + 0.03 * std::sin(3 * w) + 0.02 * std::sin(2 * w) +
           0.01 * std::sin(5 * w);
}

double Hum60(double t) {  // 60 Hz mains: fundamental weak, as through a small microphone
    const double w = 2 * std::numbers::pi * 60 * t;
    return 0.01 * std::sin(w) + 0.05 * std::sin(2 * w) + 0.04 * std::sin(3 * w) +
           0.02 * std::sin(4 * w);
}

// Peaks near 4.0 of full scale before RunThrough clamps them.
double Overload(double t) {  // shouted syllables, driven far into clipping
    return 40 * Syllables(t);
}

// A signal, how long to run it, and the check on the result.
struct SCase {
    const char* pszName;
    FSignal fSignal;
    double fSeconds;
    // Checks the last second of output against the input.
    std::function<void(const std::vector<float>& afIn, const std::vector<float>& afOut,
                       size_t nLastSecond, int16_t nMaxOut)>
        fCheck;
};

// Each case runs with every engine and format.
const SCase ACASES[] = {
    {"SilenceStaysSilence", [](double) { return 0.0; }, 2.0,
     [](const std::vector<float>&, const std::vector<float>&, size_t, int16_t nMaxOut) {
         // The output peak may reach 1 and no more.
         EXPECT_LE(nMaxOut, 1);
     }},
    {"VoiceLikeTonePasses", Syllables, 4.0,
     [](const std::vector<float>& afIn, const std::vector<float>& afOut, size_t nLast, int16_t) {
         const double fOut = Db(Rms(afOut, nLast, afOut.size()));
         // The tone's level must stay within 6 dB of the input's.
         EXPECT_GT(fOut, Db(Rms(afIn, nLast, afIn.size())) - 6) << "the gain never cuts it";
         EXPECT_LT(fOut, -3.0);
     }},
    {"HumIsRemoved", Hum, 4.0,
     [](const std::vector<float>& afIn, const std::vector<float>& afOut, size_t nLast, int16_t) {
         // At least 15 dB of level must be gone over the last second.
         EXPECT_LT(Db(Rms(afOut, nLast, afOut.size())), Db(Rms(afIn, nLast, afIn.size())) - 15);
     }},
    {"Hum60IsRemoved", Hum60, 4.0,
     [](const std::vector<float>& afIn, const std::vector<float>& afOut, size_t nLast, int16_t) {
         EXPECT_LT(Db(Rms(afOut, nLast, afOut.size())), Db(Rms(afIn, nLast, afIn.size())) - 15);
     }},
    {"LoudInputIsLimited", Overload, 2.0,
     [](const std::vector<float>&, const std::vector<float>& afOut, size_t nLast, int16_t nMaxOut) {
         EXPECT_LE(nMaxOut, 29204) << "the limiter's ceiling is -1 dBFS";
         EXPECT_GT(Db(Rms(afOut, nLast, afOut.size())), -30.0) << "limited, not muted";
     }},
};

// One test instance; pCase points into ACASES, which has static storage, so the pointer stays
// valid.
struct SParam {
    ECleanEngine eEngine;
    SFormat format;
    const SCase* pCase;
};

// Names an instance Engine_Format_Case, e.g. Speex_Adpcm22050_HumIsRemoved.
std::string Describe(const SParam& p) {
    return std::string(p.eEngine == ECleanEngine::Speex ? "Speex" : "Webrtc") + "_" +
           p.format.pszName + "_" + p.pCase->pszName;
}

std::string ParamName(const testing::TestParamInfo<SParam>& info) {
    return Describe(info.param);
}

// gtest names a parameter by this in its listing (and so in CTest's test names).
[[maybe_unused]] void PrintTo(const SParam& p, std::ostream* pOut) {
    *pOut << Describe(p);
}

// Both engines by three formats by five cases: 30 instances.
std::vector<SParam> AllParams() {
    std::vector<SParam> a;
    for (ECleanEngine e : {ECleanEngine::Speex, ECleanEngine::Webrtc}) {
        for (const SFormat& f : AFORMATS) {
            for (const SCase& c : ACASES) {
                a.push_back({e, f, &c});
            }
        }
    }
    return a;
}

class CaptureCleanCase : public testing::TestWithParam<SParam> {};

TEST_P(CaptureCleanCase, Behaves) {
    const SParam& p = GetParam();
    CCaptureClean stage;
    // Open returns 0 on success.
    ASSERT_EQ(stage.Open(p.eEngine, p.format.nRate, p.format.nChannels, p.format.nFrames), 0);
    ASSERT_EQ(stage.Engine(), p.eEngine);
    // 10 ms is nRate / 100 frames: 220 at 22050 Hz, 480 at 48000 Hz, 441 at 44100 Hz.
    EXPECT_LE(stage.DelayFrames(), p.format.nRate / 100) << "at most 10 ms of added delay";
    std::vector<float> afIn, afOut;
    int16_t nMaxOut = 0;
    RunThrough(stage, p.format, p.pCase->fSignal, p.pCase->fSeconds, afIn, afOut, nMaxOut);
    ASSERT_EQ(afOut.size(), afIn.size()) << "every block comes back whole";
    // The last second starts nRate samples before the end; each case runs at least 2 s, so it lies
    // in range.
    p.pCase->fCheck(afIn, afOut, afOut.size() - static_cast<size_t>(p.format.nRate), nMaxOut);
}

INSTANTIATE_TEST_SUITE_P(EngineFormatCase, CaptureCleanCase, testing::ValuesIn(AllParams()),
                         ParamName);

// Open runs before counting starts, so only the Process calls are counted.
TEST(CaptureClean, ProcessAllocatesNothing) {
    for (ECleanEngine e : {ECleanEngine::Speex, ECleanEngine::Webrtc}) {
        for (const SFormat& f : AFORMATS) {
            CCaptureClean stage;
            ASSERT_EQ(stage.Open(e, f.nRate, f.nChannels, f.nFrames), 0);
            std::vector<int16_t> anBlock(static_cast<size_t>(f.nFrames * f.nChannels));
            // Reset for each engine and format, so a failure names its own format.
            g_nAllocations = 0;
            g_bCountAllocations = true;
            for (int b = 0; b < 50; ++b) {
                for (size_t i = 0; i < anBlock.size(); ++i) {
                    anBlock[i] = static_cast<int16_t>(8000 * Syllables(static_cast<double>(i)));
                }
                stage.Process(anBlock.data());
            }
            g_bCountAllocations = false;
            EXPECT_EQ(g_nAllocations.load(), 0) << f.pszName;
        }
    }
}

TEST(CaptureClean, ClosedStageLeavesTheBlockAlone) {
    CCaptureClean stage;
    EXPECT_FALSE(stage.IsOpen());
    // A non-zero result refuses three channels.
    EXPECT_NE(stage.Open(ECleanEngine::Speex, 22050, 3, 256), 0) << "mono or stereo only";
    int16_t an[4] = {100, -300, 7, 0};
    // A four-frame block; opening then closing leaves the stage closed.
    ASSERT_EQ(stage.Open(ECleanEngine::Speex, 22050, 1, 4), 0);
    stage.Close();
    EXPECT_EQ(stage.Process(an), 0);
    EXPECT_EQ(an[1], -300) << "a closed stage leaves the block alone";
}

TEST(CaptureClean, WebrtcFallsBackToSpeexWhereItCannotRun) {
    CCaptureClean stage;
    // At 96000 Hz Open still succeeds, and Engine() reports Speex as the engine in use.
    ASSERT_EQ(stage.Open(ECleanEngine::Webrtc, 96000, 1, 960), 0);
    EXPECT_EQ(stage.Engine(), ECleanEngine::Speex);
}

// The hum remover on its own, at each capture rate: what it notches and what it leaves alone.
struct SHumCase {
    const char* pszName;
    FSignal fSignal;
    int nMainsHz;  // the mains it must find, 0 for none
    // Checks the last second of output against the input.
    std::function<void(const std::vector<float>& afIn, const std::vector<float>& afOut,
                       size_t nLast)>
        fCheck;
};

// A sine of fHz with fAmplitude as a fraction of full scale.
double Tone(double fHz, double fAmplitude, double t) {
    return fAmplitude * std::sin(2 * std::numbers::pi * fHz * t);
}

// The output's RMS over the last stretch must be more than fDb below the input's.
void ExpectRemovedBy(double fDb, const std::vector<float>& afIn, const std::vector<float>& afOut,
                     size_t nLast) {
    EXPECT_LT(Db(Rms(afOut, nLast, afOut.size())), Db(Rms(afIn, nLast, afIn.size())) - fDb);
}

// Exact float equality: when no mains is found the remover must pass each sample unaltered.
void ExpectUnchanged(const std::vector<float>& afIn, const std::vector<float>& afOut, size_t) {
    EXPECT_EQ(afOut, afIn) << "nothing notched: every sample as it came";
}

const SHumCase AHUMCASES[] = {
    {"Mains50IsNotched", Hum, 50,
     [](const auto& afIn, const auto& afOut, size_t n) { ExpectRemovedBy(30, afIn, afOut, n); }},
    {"Mains60IsNotched", Hum60, 60,
     [](const auto& afIn, const auto& afOut, size_t n) { ExpectRemovedBy(30, afIn, afOut, n); }},
    {"FullScaleHumIsNotched", [](double t) { return 0.97 * Hum(t) / 0.12; }, 50,
     [](const auto& afIn, const auto& afOut, size_t n) {
         // The input is Hum scaled by 0.97 / 0.12, which takes Hum's largest possible peak of 0.12
         // to 0.97 of full scale.
         ExpectRemovedBy(30, afIn, afOut, n);
         for (float x : afOut) {
             ASSERT_LT(std::fabs(x), 32768.0f) << "no overshoot past full scale";
         }
     }},
    {"ToneBetweenHarmonicsKeepsItsLevel", [](double t) { return Hum(t) + Tone(230, 0.1, t); }, 50,
     [](const auto&, const auto& afOut, size_t n) {
         // A sine of amplitude 0.1 has RMS 0.1 / sqrt(2), about -23 dB; 230 Hz lies between the
         // 200 and 250 Hz harmonics, and landing within 0.5 dB of that level means the hum is gone
         // and the tone is barely touched.
         EXPECT_NEAR(Db(Rms(afOut, n, afOut.size())), Db(0.1 / std::numbers::sqrt2), 0.5)
             << "the hum is gone and the 230 Hz tone is whole";
     }},
    // 300 Hz is the sixth harmonic of 50 Hz and the fifth of 60 Hz: alone it is no hum.
    {"SteadyToneAtAHarmonicPasses", [](double t) { return Tone(300, 0.1, t); }, 0, ExpectUnchanged},
    {"SilenceStaysSilence", [](double) { return 0.0; }, 0, ExpectUnchanged},
    {"VoiceLikeTonePasses", Syllables, 0, ExpectUnchanged},
};

// A format and a pointer into AHUMCASES, which has static storage.
struct SHumParam {
    SFormat format;
    const SHumCase* pCase;
};

std::string DescribeHum(const SHumParam& p) {
    return std::string(p.format.pszName) + "_" + p.pCase->pszName;
}

[[maybe_unused]] void PrintTo(const SHumParam& p, std::ostream* pOut) {
    *pOut << DescribeHum(p);
}

// Three formats by seven cases: 21 instances.
std::vector<SHumParam> AllHumParams() {
    std::vector<SHumParam> a;
    for (const SFormat& f : AFORMATS) {
        for (const SHumCase& c : AHUMCASES) {
            a.push_back({f, &c});
        }
    }
    return a;
}

class HumRemoverCase : public testing::TestWithParam<SHumParam> {};

TEST_P(HumRemoverCase, Behaves) {
    const SFormat& f = GetParam().format;
    const SHumCase* pCase = GetParam().pCase;
    // The remover alone, on mono float blocks of the format's frame count, with samples scaled so
    // 32768 is full scale.
    CHumRemover hum;
    hum.Open(f.nRate);
    std::vector<float> afIn, afOut;
    // Four seconds in whole blocks.
    const int nBlocks = 4 * f.nRate / f.nFrames;
    std::vector<float> afBlock(static_cast<size_t>(f.nFrames));
    for (int b = 0; b < nBlocks; ++b) {
        for (int i = 0; i < f.nFrames; ++i) {
            const double t = static_cast<double>(b * f.nFrames + i) / f.nRate;
            afBlock[i] = static_cast<float>(pCase->fSignal(t) * 32768.0);
        }
        afIn.insert(afIn.end(), afBlock.begin(), afBlock.end());
        // Works in place on the block.
        hum.Process(afBlock.data(), f.nFrames);
        afOut.insert(afOut.end(), afBlock.begin(), afBlock.end());
    }
    // After four seconds the detected mains must be 50, 60, or 0 for none.
    EXPECT_EQ(hum.MainsHz(), pCase->nMainsHz);
    pCase->fCheck(afIn, afOut, afOut.size() - static_cast<size_t>(f.nRate));
}

INSTANTIATE_TEST_SUITE_P(FormatCase, HumRemoverCase, testing::ValuesIn(AllHumParams()),
                         [](const testing::TestParamInfo<SHumParam>& info) {
                             return DescribeHum(info.param);
                         });

}  // namespace
