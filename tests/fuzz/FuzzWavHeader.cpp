// Any bytes as a WAV file: the header reader never crashes (no division by a zero block size),
// and an accepted header points at whole blocks inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) {
        return 0;
    }
    std::vector<uint8_t> file(pData, pData + nSize);
    FILE* pFile = fmemopen(file.data(), file.size(), "rb");
    if (pFile == nullptr) {
        return 0;
    }
    SWavInput input;
    if (ReadWavHeader(pFile, input) == WAVE_OK) {
        if (input.wfx.nBlockAlign == 0 || input.nDataBytes % input.wfx.nBlockAlign != 0 ||
            input.nDataOffset < 0 ||
            static_cast<uint64_t>(input.nDataOffset) + input.nDataBytes > nSize) {
            __builtin_trap();
        }
    }
    std::fclose(pFile);
    return 0;
}
