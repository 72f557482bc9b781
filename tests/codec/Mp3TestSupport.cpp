/*
 * Builds the reference material for the MP3 tests and scores decoded audio against it. A stereo
 * chirp-and-tone signal goes through the real encoder, whose output callback appends each payload
 * to a file-scope list that EncodeSignal clears first and moves out at the end, so only one encode
 * may run at a time. Decoded PCM is gathered by feeding every payload and then draining with empty
 * calls. It is compared per channel by normalised cross-correlation after a lag search. Resplit
 * re-cuts the joined stream into pieces of chosen sizes.
 */
#include "Mp3TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "CAcmMp3Dec.h"
#include "CMp3Enc.h"

namespace {

Payloads g_aCollected;

// Copies each chunk the encoder hands over into a payload of its own, one per call.
int CollectOutput(const void* pData, uint32_t nLength) {
    const auto* p = static_cast<const uint8_t*>(pData);
    g_aCollected.emplace_back(p, p + nLength);
    return 0;
}

// Channel 0 is left and 1 is right of interleaved stereo, with b read nLag frames later. The
// caller must keep i + nLag inside b. A silent side gives 0 rather than a division by zero.
double Correlate(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int nChannel,
                 size_t nStart, size_t nFrames, int nLag) {
    double fAB = 0, fAA = 0, fBB = 0;
    for (size_t i = nStart; i < nStart + nFrames; ++i) {
        const double x = a[2 * i + nChannel];
        const double y = b[2 * (i + nLag) + nChannel];
        fAB += x * y;
        fAA += x * x;
        fBB += y * y;
    }
    return (fAA > 0 && fBB > 0) ? fAB / std::sqrt(fAA * fBB) : 0.0;
}

}  // namespace

std::vector<int16_t> MakeTestSignal(int nFrames) {
    std::vector<int16_t> an(2 * static_cast<size_t>(nFrames));
    // For 88200 frames this is 2 s, so the left chirp rises from 200 to 1600 Hz and the right
    // falls from 900 to 300 Hz.
    const double fDur = nFrames / 44100.0;
    const double pi2 = 2 * std::numbers::pi;
    for (int i = 0; i < nFrames; ++i) {
        const double t = i / 44100.0;
        // Chirps from f0 to f1 over the signal: phase = 2π(f0 t + (f1 - f0) t² / 2T).
        const double fLeft = 0.45 * std::sin(pi2 * (200 * t + 1400 * t * t / (2 * fDur))) +
                             0.2 * std::sin(pi2 * 440 * t);
        const double fRight = 0.4 * std::sin(pi2 * (900 * t - 600 * t * t / (2 * fDur))) +
                              0.2 * std::sin(pi2 * 700 * t);
        // Peaks reach 0.65 and 0.6 of full scale, so the cast cannot overflow.
        an[2 * i] = static_cast<int16_t>(fLeft * 32767);
        an[2 * i + 1] = static_cast<int16_t>(fRight * 32767);
    }
    return an;
}

Payloads EncodeSignal(const std::vector<int16_t>& anPcm) {
    g_aCollected.clear();
    CMp3Enc enc;
    EXPECT_TRUE(enc.IsLoaded());
    EXPECT_EQ(enc.Open(CollectOutput, 112), 0);
    const size_t nBlockSamples = CMp3Enc::BLOCK_BYTES / sizeof(int16_t);
    // Only whole blocks are encoded, and a shorter tail is left out.
    for (size_t i = 0; i + nBlockSamples <= anPcm.size(); i += nBlockSamples) {
        EXPECT_EQ(enc.EncodeBlock(anPcm.data() + i, CMp3Enc::BLOCK_BYTES), 0);
    }
    return std::move(g_aCollected);
}

SDecodeResult DecodePayloads(CAcmMp3Dec& dec, const Payloads& aPayloads) {
    SDecodeResult result;
    auto take = [&](int n) {
        result.nMaxPerCall = std::max(result.nMaxPerCall, n);
        // n counts bytes, so a multiple of 4 means whole 16-bit stereo frames, and n / 2 is the
        // sample count.
        result.bWholeFrames = result.bWholeFrames && n % 4 == 0;
        const auto* p = reinterpret_cast<const int16_t*>(dec.GetBuffer());
        result.anPcm.insert(result.anPcm.end(), p, p + n / 2);
    };
    for (const auto& ab : aPayloads) {
        take(dec.DecodeFrame(ab.data(), static_cast<int>(ab.size())));
    }
    for (int n; (n = dec.DecodeFrame(nullptr, 0)) > 0;) {
        take(n);
    }
    return result;
}

double StereoCorrelation(const std::vector<int16_t>& anRef, const std::vector<int16_t>& anDec,
                         int nMaxLag, int& nLag) {
    // Find the lag on a short window, then measure over everything the two have in common,
    // leaving out the encoder's first and last frames.
    const size_t nRefFrames = anRef.size() / 2;
    const size_t nDecFrames = anDec.size() / 2;
    // Skips two 1152-frame units. The lag search needs 8192 frames past this point, plus nMaxLag
    // in the decoded output.
    const size_t nStart = 2304;
    if (nDecFrames < nStart + 8192 + nMaxLag || nRefFrames < nStart + 8192) {
        nLag = -1;
        return 0.0;
    }
    double fBest = -2;
    nLag = 0;
    for (int lag = 0; lag <= nMaxLag; ++lag) {
        const double f = Correlate(anRef, anDec, 0, nStart, 8192, lag) +
                         Correlate(anRef, anDec, 1, nStart, 8192, lag);
        if (f > fBest) {
            fBest = f;
            nLag = lag;
        }
    }
    // With 88200 frames on each side and a lag of 529, this gives min(88200, 87671) - 2304 - 1152
    // = 84215 frames.
    const size_t nCommon = std::min(nRefFrames, nDecFrames - nLag) - nStart - 1152;
    return std::min(Correlate(anRef, anDec, 0, nStart, nCommon, nLag),
                    Correlate(anRef, anDec, 1, nStart, nCommon, nLag));
}

Payloads Resplit(const Payloads& aPayloads, const std::vector<size_t>& anSizes) {
    std::vector<uint8_t> ab;
    for (const auto& p : aPayloads) {
        ab.insert(ab.end(), p.begin(), p.end());
    }
    Payloads aOut;
    size_t nPos = 0;
    // Sizes repeat in turn, so {100, 7, 500} yields 100, 7, 500, 100 and so on, and the last piece
    // takes what is left. anSizes must not be empty.
    for (size_t i = 0; nPos < ab.size(); ++i) {
        const size_t n = std::min(anSizes[i % anSizes.size()], ab.size() - nPos);
        aOut.emplace_back(ab.begin() + nPos, ab.begin() + nPos + n);
        nPos += n;
    }
    return aOut;
}
