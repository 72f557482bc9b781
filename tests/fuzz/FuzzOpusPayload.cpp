// libFuzzer target for received PKT_VOICE_OPUS payloads: the input is cut into payloads by its
// own bytes (a length byte before each piece; length 0 asks for one frame of concealment, as a
// playout clock would), each parsed, decoded and converted for playback by one decoder that lives
// across inputs, as on the socket thread.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "COpusVoiceDecoder.h"
#include "OpusPayload.h"

namespace {

void CheckParse(std::span<const uint8_t> piece) {
    SOpusPayload parsed;
    if (!ParseOpusPayload(piece, parsed)) {
        return;
    }
    if (parsed.frame.empty() || parsed.frame.data() < piece.data() ||
        parsed.frame.data() + parsed.frame.size() != piece.data() + piece.size()) {
        std::abort();
    }
}

void CheckDecode(COpusVoiceDecoder& dec, std::span<const uint8_t> piece) {
    const int nSamples = piece.empty() ? dec.Conceal() : dec.Decode(piece);
    if (nSamples < 0 || nSamples > COpusVoiceDecoder::MAX_PCM_SAMPLES ||
        nSamples % OPUS_VOICE_FRAME_SAMPLES != 0) {
        std::abort();
    }
    int nPeak = 0;
    const int nFrames = dec.ToPlayback(6, nPeak);
    if (nFrames < 0 || nFrames > COpusVoiceDecoder::MAX_PLAYBACK_FRAMES || nPeak < 0 ||
        nPeak > 32768 || (nSamples == 0 && nFrames != 0)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static COpusVoiceDecoder* pDec = [] {
        auto* p = new COpusVoiceDecoder;
        if (p->Open() != 0) {
            std::abort();
        }
        return p;
    }();
    size_t nPos = 0;
    while (nPos < nSize) {
        const size_t nPiece = pData[nPos++];
        const size_t n = nPiece < nSize - nPos ? nPiece : nSize - nPos;
        const std::span<const uint8_t> piece(pData + nPos, n);
        CheckParse(piece);
        CheckDecode(*pDec, piece);
        nPos += n;
    }
    return 0;
}
