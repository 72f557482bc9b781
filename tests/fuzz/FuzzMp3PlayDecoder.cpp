// libFuzzer target for the playout's MP3 decoder: the input is cut into payloads by its own bytes
// (a length byte before each piece), each fed to one decoder that lives across inputs and read
// in units of 1152 frames, as the device's pull does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CMp3PlayDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static CMp3PlayDecoder* pDec = [] {
        auto* p = new CMp3PlayDecoder;
        p->Open();
        return p;
    }();
    static int16_t anUnit[2 * 1152];
    size_t nPos = 0;
    while (nPos < nSize) {
        const size_t nPiece = static_cast<size_t>(pData[nPos++]) * 8;
        const size_t n = nPiece < nSize - nPos ? nPiece : nSize - nPos;
        pDec->Feed(pData + nPos, static_cast<int>(n));
        for (int i = 0; i < 64; ++i) {
            const int nFrames = pDec->Read(anUnit, 1152);
            if (nFrames < 0 || nFrames > 1152) {
                std::abort();
            }
            if (nFrames == 0) {
                break;
            }
        }
        nPos += n;
    }
    return 0;
}
