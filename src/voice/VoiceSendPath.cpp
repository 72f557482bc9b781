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
#include "Packet.h"
#include "SessionState.h"

namespace {

constexpr int ADPCM_CAPTURE_BYTES = ADPCM_BLOCK_SAMPLES * 2;  // 256 mono samples
constexpr int MP3_CAPTURE_BYTES = CMp3Enc::BLOCK_BYTES;       // 1152 stereo frames

std::atomic<CMp3Enc*> g_pMp3Enc{nullptr};

// The ADPCM send buffer and the encoder state, carried from block to block and across ONAIR
// periods. Capture thread only.
uint8_t g_abAdpcmBlock[ADPCM_BLOCK_SIZE];
int16_t g_sAdpcmEncPredictor = 0;
int g_nAdpcmEncIndex = 0;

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

int MicGainDb() {
    return 24 - g_nMicVolume.load();
}

void SendMp3Block(const int16_t* pSamples, int nBytes) {
    SCaptureBlock<MP3_CAPTURE_BYTES> block(pSamples, nBytes);
    MainWndPostMeter(IDC_MIC_METER,
                     ApplyGainAndPeak(block.anSamples, MP3_CAPTURE_BYTES / 2, MicGainDb()));
    if (CMp3Enc* pEncoder = g_pMp3Enc.load()) {
        pEncoder->EncodeBlock(block.anSamples, MP3_CAPTURE_BYTES);  // the output callback sends
    }
}

void SendAdpcmBlock(const int16_t* pSamples, int nBytes) {
    SCaptureBlock<ADPCM_CAPTURE_BYTES> block(pSamples, nBytes);
    MainWndPostMeter(IDC_MIC_METER,
                     ApplyGainAndPeak(block.anSamples, ADPCM_BLOCK_SAMPLES, MicGainDb()));
    AdpcmEncode(g_abAdpcmBlock, block.anSamples, ADPCM_BLOCK_SAMPLES, g_sAdpcmEncPredictor,
                g_nAdpcmEncIndex);
    SendVoiceToPeers(PKT_VOICE_ADPCM, g_abAdpcmBlock, ADPCM_BLOCK_SIZE);
}

}  // namespace

void SetVoiceEncoder(CMp3Enc* pEncoder) {
    g_pMp3Enc.store(pEncoder);
}

void OnCapturedBlock(CVoiceCapture& capture, const int16_t* pSamples, int nBytes) {
    if (nBytes <= 0 || pSamples == nullptr) {
        return;  // a buffer returned by a stop before anything was recorded into it
    }
    if (!KeepFloorForOperator()) {
        StopOnAir();  // another party took the channel
        return;
    }
    if (capture.m_bMp3.load()) {
        SendMp3Block(pSamples, nBytes);
    } else {
        SendAdpcmBlock(pSamples, nBytes);
    }
}

void ResetVoiceSendPath() {
    std::memset(g_abAdpcmBlock, 0, sizeof g_abAdpcmBlock);
    g_sAdpcmEncPredictor = 0;
    g_nAdpcmEncIndex = 0;
}
