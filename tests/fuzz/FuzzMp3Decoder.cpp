// libFuzzer target for the MP3 decoder: the input is cut into payloads by its own bytes (a
// length byte before each piece), fed to one decoder that lives across inputs, as on the
// socket thread.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CAcmMp3Dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static CAcmMp3Dec* pDec = [] {
        auto* p = new CAcmMp3Dec;
        p->Open(112);
        return p;
    }();
    size_t nPos = 0;
    while (nPos < nSize) {
        const size_t nPiece = static_cast<size_t>(pData[nPos++]) * 8;
        const size_t n = nPiece < nSize - nPos ? nPiece : nSize - nPos;
        const int nOut = pDec->DecodeFrame(pData + nPos, static_cast<int>(n));
        if (nOut < 0 || nOut > CAcmMp3Dec::PCM_BUFFER_SIZE || nOut % 4 != 0) {
            std::abort();
        }
        nPos += n;
    }
    return 0;
}
