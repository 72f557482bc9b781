// Both coders walk aTransition, one entry per sample. What limits their speed is the chain that
// links one sample to the next, so it is kept short:
// - the encoder's quotient (|d| * 4) / step comes from a multiplication by a reciprocal, exact
//   for every difference that can occur (proven by the codec tests), not from a division;
// - sign and magnitude pick the entry with one scaled load, which gives the predictor change and,
//   from a parallel table, the next step's reciprocal;
// - the predictor's clamp is a branch that speech almost never takes, so the processor goes on
//   with the unclamped value instead of waiting for two compares.
#include "AdpcmCodec.h"

#include <algorithm>

#include "AdpcmCoderTables.h"

using adpcm_detail::AdpcmTransition;
using adpcm_detail::anNextMagic;
using adpcm_detail::aTransition;

namespace {

inline int64_t ClampPredictor(int64_t nPredictor) {
    if (static_cast<uint64_t>(nPredictor + 32768) > 65535) [[unlikely]] {
        nPredictor = nPredictor < 0 ? -32768 : 32767;
    }
    return nPredictor;
}

class CEncoderState {
public:
    CEncoderState(int16_t nPredictor, int nIndex)
        : m_nPredictor(nPredictor),
          m_nRow(static_cast<uint32_t>(nIndex * 16)),
          m_nMagic(adpcm_detail::anMagic[static_cast<size_t>(nIndex)]) {}

    uint32_t Encode(int16_t nSample) {
        const int64_t nDiff = nSample - m_nPredictor;
        const uint64_t nAbs = static_cast<uint64_t>(nDiff < 0 ? -nDiff : nDiff);
        const uint32_t nHalf = nDiff < 0 ? 8u : 0u;
        const uint64_t m = adpcm_detail::QuantiseMagnitude(nAbs, m_nMagic);
        const size_t nEntry = m_nRow + nHalf + m;
        const AdpcmTransition& t = aTransition[nEntry];
        m_nMagic = anNextMagic[nEntry];
        m_nPredictor = ClampPredictor(m_nPredictor + t.nDelta);
        m_nRow = t.nNextRow;
        return static_cast<uint32_t>(m) | nHalf;
    }

    int16_t Predictor() const { return static_cast<int16_t>(m_nPredictor); }
    int Index() const { return static_cast<int>(m_nRow / 16); }

private:
    int64_t m_nPredictor;  // -32768..32767
    uint32_t m_nRow;       // 16 * step index: the row in aTransition
    uint64_t m_nMagic;     // StepMagic of the current step
};

class CDecoderState {
public:
    CDecoderState(int16_t nPredictor, uint32_t nIndex)
        : m_nPredictor(nPredictor), m_pRow(&aTransition[nIndex * 16]) {}

    int16_t Decode(uint32_t nCode) {
        const AdpcmTransition& t = m_pRow[nCode];
        m_nPredictor = std::clamp(m_nPredictor + t.nDelta, -32768, 32767);
        m_pRow = aTransition.data() + t.nNextRow;
        return static_cast<int16_t>(m_nPredictor);
    }

private:
    int32_t m_nPredictor;           // -32768..32767
    const AdpcmTransition* m_pRow;  // the row of the current step index
};

}  // namespace

void AdpcmEncode(uint8_t* pBlock, const int16_t* pSamples, int nCount, int16_t& nPredictor,
                 int& nIndex) {
    const int nStart = std::clamp(nIndex, 0, ADPCM_MAX_INDEX);
    const uint16_t nHeader = static_cast<uint16_t>(nPredictor);
    pBlock[0] = static_cast<uint8_t>(nHeader & 0xFF);
    pBlock[1] = static_cast<uint8_t>(nHeader >> 8);
    pBlock[2] = static_cast<uint8_t>(nStart);

    CEncoderState st(nPredictor, nStart);
    uint8_t* pOut = pBlock + ADPCM_HEADER_SIZE;
    int i = 0;
    for (; i + 1 < nCount; i += 2) {
        const uint32_t nLow = st.Encode(pSamples[i]);
        const uint32_t nHigh = st.Encode(pSamples[i + 1]);
        *pOut++ = static_cast<uint8_t>(nLow | (nHigh << 4));
    }
    if (i < nCount) {
        *pOut = static_cast<uint8_t>(st.Encode(pSamples[i]));
    }
    nPredictor = st.Predictor();
    nIndex = st.Index();
}

int AdpcmDecode(int16_t* pSamples, const uint8_t* pBlock, int nCount) {
    if (nCount <= 0) {
        return 0;
    }
    const int16_t nHeader = static_cast<int16_t>(pBlock[0] | (pBlock[1] << 8));
    // The index byte comes off the wire: anything above 88 would run past the tables.
    CDecoderState st(nHeader, std::min<uint32_t>(pBlock[2], ADPCM_MAX_INDEX));
    const uint8_t* pIn = pBlock + ADPCM_HEADER_SIZE;
    int i = 0;
    for (; i + 1 < nCount; i += 2) {
        const uint32_t nByte = *pIn++;
        pSamples[i] = st.Decode(nByte & 15);
        pSamples[i + 1] = st.Decode(nByte >> 4);
    }
    if (i < nCount) {
        pSamples[i] = st.Decode(*pIn & 15u);
    }
    return nCount;
}

int AdpcmDecodePayload(int16_t* pSamples, const uint8_t* pPayload, int nPayloadLength) {
    if (pPayload == nullptr || nPayloadLength < ADPCM_BLOCK_SIZE) {
        return 0;
    }
    return AdpcmDecode(pSamples, pPayload, ADPCM_BLOCK_SAMPLES);
}
