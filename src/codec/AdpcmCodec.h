#pragma once
// The 4-bit ADPCM voice codec: 256 mono 16-bit samples at 22050 Hz (11.6 ms) in one 132-byte
// block. It shares the IMA step and index tables but quantises with one truncating division and
// reconstructs with ((2m + 1) * step) >> 3, so its blocks are not IMA ADPCM data.
//
// Block layout (the payload of PKT_VOICE_ADPCM):
//   bytes 0..1  predictor before the first sample, signed 16-bit little-endian
//   byte  2     step index before the first sample, 0..88
//   byte  3     0 in every block sent; the decoder ignores it
//   bytes 4..   codes of 4 bits, sample 2k in the low nibble of byte 4 + k, sample 2k + 1 in its
//               high nibble. Code bit 3: the sample lies below the predictor; bits 0..2: magnitude.
// The header predictor is decoder state, not an output sample: output 0 is code 0 applied to it.
//
// Threads: every function here is reentrant and keeps no state; the encoder state lives in the
// caller's predictor/index pair (the capture thread owns the program's one pair). The tables are
// constant-initialised, so they are complete before any code runs.

#include <array>
#include <cstdint>

constexpr int ADPCM_BLOCK_SIZE = 132;     // bytes in one block
constexpr int ADPCM_BLOCK_SAMPLES = 256;  // samples coded in one block
constexpr int ADPCM_HEADER_SIZE = 4;      // bytes before the first code
constexpr int ADPCM_STEP_COUNT = 89;      // valid step indices are 0..88
constexpr int ADPCM_MAX_INDEX = ADPCM_STEP_COUNT - 1;

// Step size by step index (the IMA step-size table, 7 .. 32767).
extern const std::array<int32_t, ADPCM_STEP_COUNT> g_anAdpcmStep;
// Next step index by [index][magnitude 0..7]: index + (-1, -1, -1, -1, 2, 4, 6, 8), kept in 0..88.
extern const std::array<std::array<int32_t, 8>, ADPCM_STEP_COUNT> g_anAdpcmNextIndex;

// Encodes nCount samples into pBlock, which must hold 4 + (nCount + 1) / 2 bytes. Writes header
// bytes 0..2 from the incoming state (nPredictor, nIndex), the codes from byte 4 on, and stores
// the state after the last sample back. Byte 3 is left untouched. With an odd count the last
// byte's high nibble is 0. An index outside 0..88 is taken as the nearest valid one; nCount <= 0
// writes the header only.
void AdpcmEncode(uint8_t* pBlock, const int16_t* pSamples, int nCount, int16_t& nPredictor,
                 int& nIndex);

// Decodes nCount samples from a block that starts with the header above and holds
// 4 + (nCount + 1) / 2 bytes; returns nCount (0 when nCount <= 0). A header index above 88 is
// taken as 88. For a received datagram use AdpcmDecodePayload, which checks the length.
int AdpcmDecode(int16_t* pSamples, const uint8_t* pBlock, int nCount);

// The entry for received payloads: decodes ADPCM_BLOCK_SAMPLES samples into pSamples from the
// first ADPCM_BLOCK_SIZE bytes of pPayload and returns ADPCM_BLOCK_SAMPLES. A payload shorter
// than one block (nPayloadLength < 132 bytes) is refused: returns 0 and writes nothing. Bytes past
// the first block are ignored.
int AdpcmDecodePayload(int16_t* pSamples, const uint8_t* pPayload, int nPayloadLength);
