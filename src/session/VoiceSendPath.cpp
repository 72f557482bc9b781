#include "VoiceSendPath.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "AdpcmCodec.h"
#include "CMp3Enc.h"
#include "CVoiceCapture.h"
#include "GainAndUpsample.h"
#include "MainWindowLink.h"
#include "OnAir.h"
#include "OpusCapability.h"
#include "OpusVoice.h"
#include "PacketTypes.h"
#include "SessionContext.h"
#include "SessionState.h"

namespace {

constexpr int ADPCM_CAPTURE_BYTES = ADPCM_BLOCK_SAMPLES * 2;  // 256 mono samples
constexpr int MP3_CAPTURE_BYTES = CMp3Enc::BLOCK_BYTES;       // 1152 stereo frames

// The session whose peers the encoder's output goes to. The encoder library keeps one encoder
// per process and calls its output function without a user pointer.
std::atomic<CSessionContext*> g_pMp3Session{nullptr};

// A block's samples in a buffer of its own. A buffer that a stop returned early carries only
// nBytes recorded bytes: the rest is silence, never what that buffer held the time before.
template <int N>
struct SCaptureBlock {
    int16_t anSamples[N / 2];
    SCaptureBlock(const int16_t* pSamples, int nBytes) {
        const int nCopy = std::clamp(nBytes, 0, N);
        std::memcpy(anSamples, pSamples, static_cast<size_t>(nCopy));
        std::memset(reinterpret_cast<uint8_t*>(anSamples) + nCopy, 0,
                    static_cast<size_t>(N - nCopy));
    }
};

int MicGainDb(const CSessionContext& ctx) {
    return 24 - ctx.m_nMicVolume.load();
}

// The volume stage, then the cleaning stage when it is on; the meter shows what is sent.
void GainCleanAndMeter(CSessionContext& ctx, int16_t* pSamples, int nValues) {
    int nPeak = ApplyGainAndPeak(pSamples, nValues, MicGainDb(ctx));
    CCaptureClean& clean = ctx.m_Send.captureClean;
    if (clean.IsOpen() && clean.BlockValues() == nValues) {
        nPeak = clean.Process(pSamples);
    }
    MainWndPostMeter(ELevel::Microphone, nPeak);
}

void SendMp3Block(CSessionContext& ctx, const int16_t* pSamples, int nBytes) {
    SCaptureBlock<MP3_CAPTURE_BYTES> block(pSamples, nBytes);
    GainCleanAndMeter(ctx, block.anSamples, MP3_CAPTURE_BYTES / 2);
    if (CMp3Enc* pEncoder = ctx.m_pEncoder.load()) {
        pEncoder->EncodeBlock(block.anSamples, MP3_CAPTURE_BYTES);  // the output callback sends
    }
}

// Encodes and sends 256 samples that have been through the volume stage.
void EncodeAdpcmAndSend(CSessionContext& ctx, const int16_t* pSamples) {
    SVoiceSendState& send = ctx.m_Send;
    AdpcmEncode(send.abAdpcmBlock, pSamples, ADPCM_BLOCK_SAMPLES, send.sAdpcmEncPredictor,
                send.nAdpcmEncIndex);
    SendVoiceToPeers(ctx, PKT_VOICE_ADPCM, send.abAdpcmBlock, ADPCM_BLOCK_SIZE);
}

void SendAdpcmBlock(CSessionContext& ctx, const int16_t* pSamples, int nBytes) {
    SCaptureBlock<ADPCM_CAPTURE_BYTES> block(pSamples, nBytes);
    GainCleanAndMeter(ctx, block.anSamples, ADPCM_BLOCK_SAMPLES);
    EncodeAdpcmAndSend(ctx, block.anSamples);
}

void EncodeOpusAndSend(CSessionContext& ctx, const int16_t* pSamples, int nSamples) {
    SVoiceSendState& send = ctx.m_Send;
    while (nSamples > 0) {
        const int n = send.opusEncoder.Feed(pSamples, nSamples);
        if (n == 0 && !send.opusEncoder.HasFrame()) {
            return;  // closed
        }
        pSamples += n;
        nSamples -= n;
        if (send.opusEncoder.HasFrame()) {
            const int nLength =
                send.opusEncoder.EncodePayload(send.abOpusPayload, OPUS_MAX_PAYLOAD_SIZE);
            if (nLength > 0) {
                SendVoiceToPeers(ctx, PKT_VOICE_OPUS, send.abOpusPayload, nLength);
            }
        }
    }
}

// 48 kHz capture while someone cannot play Opus: converted to 22050 Hz and sent in ADPCM blocks.
void SendAdpcmFrom48k(CSessionContext& ctx, const int16_t* pSamples, int nSamples) {
    SVoiceSendState& send = ctx.m_Send;
    while (nSamples > 0) {
        int nIn = nSamples;
        int nOut = 0;
        if (send.adpcmResampler.Process(pSamples, nIn, send.anAdpcmPending + send.nAdpcmPending,
                                        ADPCM_BLOCK_SAMPLES - send.nAdpcmPending, nOut) != 0 ||
            (nIn == 0 && nOut == 0)) {
            return;
        }
        pSamples += nIn;
        nSamples -= nIn;
        send.nAdpcmPending += nOut;
        if (send.nAdpcmPending == ADPCM_BLOCK_SAMPLES) {
            EncodeAdpcmAndSend(ctx, send.anAdpcmPending);
            send.nAdpcmPending = 0;
        }
    }
}

void SendOpusChoiceBlock(CSessionContext& ctx, int nRate, const int16_t* pSamples, int nBytes) {
    const bool bOpus = SendsOpusNow(ctx);
    if (nRate != OPUS_VOICE_RATE) {
        if (!bOpus) {
            SendAdpcmBlock(ctx, pSamples, nBytes);  // the capture is in the ADPCM format
            return;
        }
        SCaptureBlock<ADPCM_CAPTURE_BYTES> block(pSamples, nBytes);
        GainCleanAndMeter(ctx, block.anSamples, ADPCM_BLOCK_SAMPLES);
        EncodeOpusAndSend(ctx, block.anSamples, ADPCM_BLOCK_SAMPLES);
        return;
    }
    SCaptureBlock<OPUS_VOICE_FRAME_SAMPLES * 2> block(pSamples, nBytes);
    GainCleanAndMeter(ctx, block.anSamples, OPUS_VOICE_FRAME_SAMPLES);
    if (bOpus) {
        EncodeOpusAndSend(ctx, block.anSamples, OPUS_VOICE_FRAME_SAMPLES);
    } else {
        SendAdpcmFrom48k(ctx, block.anSamples, OPUS_VOICE_FRAME_SAMPLES);
    }
}

}  // namespace

void OnCapturedBlock(CSessionContext& ctx, CVoiceCapture& capture, const int16_t* pSamples,
                     int nBytes) {
    if (nBytes <= 0 || pSamples == nullptr) {
        return;  // a buffer returned by a stop before anything was recorded into it
    }
    if (!KeepFloorForOperator(ctx)) {
        StopOnAir(ctx);  // another party took the channel
        return;
    }
    if (capture.m_bMp3.load()) {
        SendMp3Block(ctx, pSamples, nBytes);
    } else if (const int nOpusRate = capture.m_nOpusRate.load(); nOpusRate != 0) {
        SendOpusChoiceBlock(ctx, nOpusRate, pSamples, nBytes);
    } else {
        SendAdpcmBlock(ctx, pSamples, nBytes);
    }
}

int Mp3OutputCallback(const void* pData, uint32_t nLength) {
    CSessionContext* pCtx = g_pMp3Session.load();
    if (pCtx != nullptr && pData != nullptr && nLength > 0 && nLength <= MAX_PAYLOAD_SIZE) {
        SendVoiceToPeers(*pCtx, PKT_VOICE_MP3, pData, static_cast<int>(nLength));
    }
    return 0;
}

int OpenOpusSend(CSessionContext& ctx, int nRate) {
    SVoiceSendState& send = ctx.m_Send;
    send.nAdpcmPending = 0;
    if (send.opusEncoder.Open(nRate) != 0) {
        return -1;
    }
    if (nRate != OPUS_VOICE_RATE) {
        send.adpcmResampler.Close();
        return 0;
    }
    if (!send.adpcmResampler.IsOpen() &&
        send.adpcmResampler.Open(OPUS_VOICE_RATE, ADPCM_CAPTURE_RATE) != 0) {
        return -2;
    }
    send.adpcmResampler.Reset();
    return 0;
}

int OpenCaptureClean(CSessionContext& ctx, int nRate, int nChannels, int nFrames) {
    CCaptureClean& clean = ctx.m_Send.captureClean;
    clean.Close();
    if (!ctx.m_bCleanCapture.load()) {
        return 0;
    }
    return clean.Open(ChosenCleanEngine(nRate), nRate, nChannels, nFrames);
}

int OpenVoiceEncoder(CSessionContext& ctx, int nKbps) {
    CMp3Enc* pEncoder = ctx.m_pEncoder.load();
    if (pEncoder == nullptr) {
        return -1;
    }
    g_pMp3Session.store(&ctx);
    return pEncoder->Open(Mp3OutputCallback, nKbps);
}
