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

void SendMp3Block(CSessionContext& ctx, const int16_t* pSamples, int nBytes) {
    SCaptureBlock<MP3_CAPTURE_BYTES> block(pSamples, nBytes);
    MainWndPostMeter(IDC_MIC_METER,
                     ApplyGainAndPeak(block.anSamples, MP3_CAPTURE_BYTES / 2, MicGainDb(ctx)));
    if (CMp3Enc* pEncoder = ctx.m_pEncoder.load()) {
        pEncoder->EncodeBlock(block.anSamples, MP3_CAPTURE_BYTES);  // the output callback sends
    }
}

void SendAdpcmBlock(CSessionContext& ctx, const int16_t* pSamples, int nBytes) {
    SCaptureBlock<ADPCM_CAPTURE_BYTES> block(pSamples, nBytes);
    MainWndPostMeter(IDC_MIC_METER,
                     ApplyGainAndPeak(block.anSamples, ADPCM_BLOCK_SAMPLES, MicGainDb(ctx)));
    SVoiceSendState& send = ctx.m_Send;
    AdpcmEncode(send.abAdpcmBlock, block.anSamples, ADPCM_BLOCK_SAMPLES, send.sAdpcmEncPredictor,
                send.nAdpcmEncIndex);
    SendVoiceToPeers(ctx, PKT_VOICE_ADPCM, send.abAdpcmBlock, ADPCM_BLOCK_SIZE);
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

int OpenVoiceEncoder(CSessionContext& ctx, int nKbps) {
    CMp3Enc* pEncoder = ctx.m_pEncoder.load();
    if (pEncoder == nullptr) {
        return -1;
    }
    g_pMp3Session.store(&ctx);
    return pEncoder->Open(Mp3OutputCallback, nKbps);
}
