/*
 * Reads and writes the RIFF/WAVE container. ReadWavHeader checks the 12-byte RIFF/WAVE preamble,
 * then walks the chunks in file order, bounding each by the file's length; a "fmt " chunk is
 * parsed into the format, and the first "data" chunk after one gives the sample range.
 * BuildWavHeader writes the fixed 44-byte layout. The byte helpers read and write little-endian
 * values whatever the host's byte order.
 */
#include "WavFile.h"

#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void Put32(uint8_t* p, uint32_t n) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(n >> (8 * i));
    }
}
void Put16(uint8_t* p, uint16_t n) {
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
}

constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// True only for PCM with whole-byte samples, at least one channel, a nonzero rate and a block size
// that matches. For example, 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes per frame, so
// nBlockAlign must be 4. nAvgBytesPerSec is copied but never checked, and on false wfx is left
// partly filled.
bool ParseFmt(const uint8_t* p, uint32_t nSize, SWaveFormat& wfx) {
    if (nSize < 16) {
        return false;
    }
    const uint16_t nTag = Le16(p);
    wfx.nChannels = Le16(p + 2);
    wfx.nSamplesPerSec = Le32(p + 4);
    wfx.nAvgBytesPerSec = Le32(p + 8);
    wfx.nBlockAlign = Le16(p + 12);
    wfx.nBitsPerSample = Le16(p + 14);
    wfx.nFormatTag = WAVE_FORMAT_PCM;
    // An extensible header is PCM when its sub-format GUID starts with the PCM tag.
    const bool bPcm = nTag == WAVE_FORMAT_PCM ||
                      (nTag == FORMAT_EXTENSIBLE && nSize >= 40 && Le16(p + 24) == WAVE_FORMAT_PCM);
    // Whole bytes per sample: 0 bits (or a block of 0 bytes) describes no samples at all.
    const bool bWholeBytes = wfx.nBitsPerSample >= 8 && wfx.nBitsPerSample % 8 == 0;
    // Both fields are 16 bits: their product is taken in 32 bits, where it cannot overflow.
    const uint32_t nFrameBytes = uint32_t{wfx.nChannels} * wfx.nBitsPerSample / 8;
    return bPcm && bWholeBytes && wfx.nChannels > 0 && wfx.nSamplesPerSec > 0 &&
           wfx.nBlockAlign == nFrameBytes;
}

}  // namespace

int ReadWavHeader(FILE* pFile, SWavInput& input) {
    if (std::fseek(pFile, 0, SEEK_END) != 0) {
        return WAVE_ERR_BADFORMAT;
    }
    // The length taken here bounds every chunk read below.
    const long nFileBytes = std::ftell(pFile);
    uint8_t aRiff[12];
    if (nFileBytes < 12 || std::fseek(pFile, 0, SEEK_SET) != 0 ||
        std::fread(aRiff, 1, sizeof aRiff, pFile) != sizeof aRiff ||
        std::memcmp(aRiff, "RIFF", 4) != 0 || std::memcmp(aRiff + 8, "WAVE", 4) != 0) {
        return WAVE_ERR_BADFORMAT;
    }
    bool bHaveFmt = false;
    long nAt = 12;
    // A chunk header needs 8 bytes; a shorter tail ends the walk.
    while (nAt + 8 <= nFileBytes) {
        uint8_t aChunk[8];
        if (std::fseek(pFile, nAt, SEEK_SET) != 0 ||
            std::fread(aChunk, 1, sizeof aChunk, pFile) != sizeof aChunk) {
            return WAVE_ERR_BADFORMAT;
        }
        const uint32_t nSize = Le32(aChunk + 4);
        const long nBody = nAt + 8;
        const long nLeft = nFileBytes - nBody;
        if (std::memcmp(aChunk, "fmt ", 4) == 0) {
            uint8_t aFmt[40] = {};
            // At most 40 bytes are read; the rest of a longer fmt chunk is skipped when nAt moves
            // on. nSize, not nRead, goes to ParseFmt, so a chunk shorter than 40 bytes is never
            // taken as extensible.
            const uint32_t nRead = nSize < sizeof aFmt ? nSize : sizeof aFmt;
            if (static_cast<long>(nSize) > nLeft || std::fread(aFmt, 1, nRead, pFile) != nRead ||
                !ParseFmt(aFmt, nSize, input.wfx)) {
                return WAVE_ERR_BADFORMAT;
            }
            bHaveFmt = true;
        } else if (std::memcmp(aChunk, "data", 4) == 0) {
            if (!bHaveFmt) {
                return WAVE_ERR_BADFORMAT;
            }
            input.nDataOffset = nBody;
            // A header never finished by its writer may claim more than the file holds.
            input.nDataBytes =
                static_cast<long>(nSize) > nLeft ? static_cast<uint32_t>(nLeft) : nSize;
            // Trims to whole frames: 1001 bytes with 4-byte frames become 1000. ParseFmt has made
            // nBlockAlign at least 1, so the modulo never divides by zero.
            input.nDataBytes -= input.nDataBytes % input.wfx.nBlockAlign;
            return WAVE_OK;
        }
        // Chunk bodies are padded to an even length: a 5-byte chunk at offset 12 puts the next one
        // at 12 + 8 + 5 + 1 = 26.
        nAt = nBody + static_cast<long>(nSize) + (nSize & 1);
    }
    // The file ran out without a data chunk.
    return WAVE_ERR_BADFORMAT;
}

void BuildWavHeader(uint8_t (&aHeader)[WAV_HEADER_BYTES], const SWaveFormat& wfx,
                    uint32_t nDataBytes) {
    std::memcpy(aHeader, "RIFF", 4);
    // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 24 of the fmt chunk
    // and 8 of the data chunk header, plus the samples.
    Put32(aHeader + 4, 36 + nDataBytes);
    std::memcpy(aHeader + 8, "WAVEfmt ", 8);
    Put32(aHeader + 16, 16);
    Put16(aHeader + 20, WAVE_FORMAT_PCM);
    Put16(aHeader + 22, wfx.nChannels);
    Put32(aHeader + 24, wfx.nSamplesPerSec);
    Put32(aHeader + 28, wfx.nAvgBytesPerSec);
    Put16(aHeader + 32, wfx.nBlockAlign);
    Put16(aHeader + 34, wfx.nBitsPerSample);
    std::memcpy(aHeader + 36, "data", 4);
    Put32(aHeader + 40, nDataBytes);
}
