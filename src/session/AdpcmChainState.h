#pragma once
// The coder state that links ADPCM blocks into a chain. A block's header holds the predictor and
// step index the encoder had before its first sample, and the decoder ends a block in exactly the
// state the encoder ended it in, so block B follows block A when B's header equals A's end state.
// The sender's encoder state also runs on across pauses and ONAIR switches, so the chain is
// unbroken for the whole life of the sending program.
//
// Threads: pure functions over caller buffers; no state.

#include <cstdint>

struct SAdpcmState {
    int16_t nPredictor = 0;  // predictor, -32768..32767
    uint8_t nIndex = 0;      // step index, 0..88

    bool operator==(const SAdpcmState&) const = default;
};

// The state before the first sample, read from a block's header (an index above 88 reads as 88,
// as the decoder takes it).
SAdpcmState AdpcmHeaderState(const uint8_t* pBlock);

// Decodes one whole block (ADPCM_BLOCK_SIZE bytes) into ADPCM_BLOCK_SAMPLES samples and returns
// the state the decoder ended in: the header the next block of the chain carries.
SAdpcmState AdpcmDecodeBlock(int16_t* pSamples, const uint8_t* pBlock);
