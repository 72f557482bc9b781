#pragma once
// Encodes a whole signal into PKT_VOICE_OPUS payloads, and decodes payload lists back, for the
// codec tests and the benchmark.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "COpusVoiceDecoder.h"
#include "COpusVoiceEncoder.h"
#include "OpusPayload.h"

using Payload = std::vector<uint8_t>;

inline uint16_t ParseSequence(const Payload& payload) {
    SOpusPayload parsed;
    return ParseOpusPayload(payload, parsed) ? parsed.nSequence : 0;
}

// Feeds the signal in chunks of nChunk samples (a capture buffer) and collects every payload.
inline std::vector<Payload> EncodeAll(const std::vector<int16_t>& signal, int nRate,
                                      int nChunk = 256) {
    COpusVoiceEncoder enc;
    std::vector<Payload> payloads;
    if (enc.Open(nRate) != 0) {
        return payloads;
    }
    uint8_t abPayload[OPUS_MAX_PAYLOAD_SIZE];
    for (size_t nPos = 0; nPos < signal.size(); nPos += static_cast<size_t>(nChunk)) {
        const int16_t* p = &signal[nPos];
        int nLeft = static_cast<int>(std::min<size_t>(nChunk, signal.size() - nPos));
        for (int nRound = 0; nLeft > 0 && nRound < 1000; ++nRound) {
            const int n = enc.Feed(p, nLeft);
            p += n;
            nLeft -= n;
            if (enc.HasFrame()) {
                const int nLength = enc.EncodePayload(abPayload, sizeof abPayload);
                if (nLength > 0) {
                    payloads.emplace_back(abPayload, abPayload + nLength);
                }
            }
        }
    }
    return payloads;
}

// Decodes the payloads in order to 48 kHz mono, skipping those whose index is in abDrop.
inline std::vector<int16_t> DecodeAll(COpusVoiceDecoder& dec, const std::vector<Payload>& payloads,
                                      const std::vector<bool>& abDrop = {}) {
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (i < abDrop.size() && abDrop[i]) {
            continue;
        }
        const int n = dec.Decode(payloads[i]);
        pcm.insert(pcm.end(), dec.Pcm(), dec.Pcm() + n);
    }
    return pcm;
}
