#include "AdpcmChainState.h"

#include <algorithm>

#include "AdpcmCodec.h"

SAdpcmState AdpcmHeaderState(const uint8_t* pBlock) {
    SAdpcmState state;
    state.nPredictor = static_cast<int16_t>(pBlock[0] | (pBlock[1] << 8));
    state.nIndex = static_cast<uint8_t>(std::min<int>(pBlock[2], ADPCM_MAX_INDEX));
    return state;
}

SAdpcmState AdpcmDecodeBlock(int16_t* pSamples, const uint8_t* pBlock) {
    AdpcmDecode(pSamples, pBlock, ADPCM_BLOCK_SAMPLES);
    // The predictor after the last sample is that sample; the index follows from the magnitudes
    // alone, so it is walked through the table without decoding again.
    SAdpcmState end;
    end.nPredictor = pSamples[ADPCM_BLOCK_SAMPLES - 1];
    int nIndex = AdpcmHeaderState(pBlock).nIndex;
    const uint8_t* pCodes = pBlock + ADPCM_HEADER_SIZE;
    for (int i = 0; i < ADPCM_BLOCK_SAMPLES / 2; ++i) {
        nIndex = g_anAdpcmNextIndex[static_cast<size_t>(nIndex)][pCodes[i] & 7];
        nIndex = g_anAdpcmNextIndex[static_cast<size_t>(nIndex)][(pCodes[i] >> 4) & 7];
    }
    end.nIndex = static_cast<uint8_t>(nIndex);
    return end;
}
