// The coders run one table transition per sample: the quotient (|d| * 4) / step comes from a
// multiplication by a reciprocal (exact over every difference that can occur), and one
// AdpcmTransition gives both the predictor change and the next row, so a sample costs one
// multiply and one load on the dependency chain that links it to the next.
#include "AdpcmCodec.h"

#include <algorithm>

#include "AdpcmCoderTables.h"

using adpcm_detail::AdpcmTransition;
using adpcm_detail::aTransition;
using adpcm_detail::ClampSample;

namespace {

// The coder's state between two samples: predictor and the row of the step index.
struct CoderState {
    int32_t nPredictor;
    uint32_t nRow;    // 16 * step index
    uint32_t nMagic;  // the quantiser's reciprocal of the current step (encoder only)
};

inline void Apply(CoderState& st, uint32_t nCode) {
    const AdpcmTransition& t = aTransition[st.nRow + nCode];
    st.nPredictor = ClampSample(st.nPredictor + t.nDelta);
    st.nRow = t.nNextRow;
    st.nMagic = t.nNextMagic;
}

inline uint32_t EncodeSample(CoderState& st, int16_t nSample) {
    const uint32_t nCode = adpcm_detail::Quantise(nSample - st.nPredictor, st.nMagic);
    Apply(st, nCode);
    return nCode;
}

inline int16_t DecodeSample(CoderState& st, uint32_t nCode) {
    Apply(st, nCode);
    return static_cast<int16_t>(st.nPredictor);
}

}  // namespace

void AdpcmEncode(uint8_t* pBlock, const int16_t* pSamples, int nCount, int16_t& nPredictor,
                 int& nIndex) {
    const int nStart = std::clamp(nIndex, 0, ADPCM_MAX_INDEX);
    const uint16_t nHeader = static_cast<uint16_t>(nPredictor);
    pBlock[0] = static_cast<uint8_t>(nHeader & 0xFF);
    pBlock[1] = static_cast<uint8_t>(nHeader >> 8);
    pBlock[2] = static_cast<uint8_t>(nStart);

    CoderState st{nPredictor, static_cast<uint32_t>(nStart * 16),
                  adpcm_detail::anMagic[static_cast<size_t>(nStart)]};
    uint8_t* pOut = pBlock + ADPCM_HEADER_SIZE;
    int i = 0;
    for (; i + 1 < nCount; i += 2) {
        const uint32_t nLow = EncodeSample(st, pSamples[i]);
        const uint32_t nHigh = EncodeSample(st, pSamples[i + 1]);
        *pOut++ = static_cast<uint8_t>(nLow | (nHigh << 4));
    }
    if (i < nCount) {
        *pOut = static_cast<uint8_t>(EncodeSample(st, pSamples[i]));
    }
    nPredictor = static_cast<int16_t>(st.nPredictor);
    nIndex = static_cast<int>(st.nRow / 16);
}

int AdpcmDecode(int16_t* pSamples, const uint8_t* pBlock, int nCount) {
    if (nCount <= 0) {
        return 0;
    }
    const int16_t nHeader = static_cast<int16_t>(pBlock[0] | (pBlock[1] << 8));
    // The index byte comes off the wire: anything above 88 would run past the tables.
    const uint32_t nStart = std::min<uint32_t>(pBlock[2], ADPCM_MAX_INDEX);
    CoderState st{nHeader, nStart * 16, 0};
    const uint8_t* pIn = pBlock + ADPCM_HEADER_SIZE;
    int i = 0;
    for (; i + 1 < nCount; i += 2) {
        const uint32_t nByte = *pIn++;
        pSamples[i] = DecodeSample(st, nByte & 15);
        pSamples[i + 1] = DecodeSample(st, nByte >> 4);
    }
    if (i < nCount) {
        pSamples[i] = DecodeSample(st, *pIn & 15u);
    }
    return nCount;
}

int AdpcmDecodePayload(int16_t* pSamples, const uint8_t* pPayload, int nPayloadLength) {
    if (pPayload == nullptr || nPayloadLength < ADPCM_BLOCK_SIZE) {
        return 0;
    }
    return AdpcmDecode(pSamples, pPayload, ADPCM_BLOCK_SAMPLES);
}
