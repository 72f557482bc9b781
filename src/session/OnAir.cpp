#include "OnAir.h"

#include <atomic>

#include "CVoiceCapture.h"
#include "DebugLog.h"
#include "MainWindowLink.h"
#include "OpusVoice.h"
#include "SessionContext.h"
#include "SessionState.h"
#include "VoiceSendPath.h"

namespace {

void SwitchOff(CSessionContext& ctx) {
    // Counted, so a switch-on can tell that a stop came in while it opened the device.
    ctx.m_nOnAirStops.fetch_add(1);
    if (CVoiceCapture* p = ctx.m_pCapture.load()) {
        p->Stop();
    }
    MainWndPostButtonCheck(ESessionSwitch::OnAir, false);
    ctx.m_bOnAir = false;
}

void ShowChannelBusy() {
    MainWndShowEvent({ESessionEvent::OnAirChannelTaken});
}

}  // namespace

void ToggleOnAir(CSessionContext& ctx, bool bForceOff) {
    if (ctx.m_bOnAir.load() || bForceOff) {
        SwitchOff(ctx);
        return;
    }
    if (!ctx.m_bServerMode.load() && ctx.m_nLinkTimer.load() == 0) {
        // A client whose partner or server does not answer would speak to nobody: the button
        // stays up and the window says why.
        DebugLog("ONAIR refused: no link to the partner or server");
        ToggleOnAir(ctx, true);
        MainWndShowNotice(ENotice::OnAirNeedsLink, std::string());
        return;
    }
    if (!TakeFloorForOnAir(ctx)) {
        // A server's channel is taken by someone else (or by the operator's own last blocks).
        ToggleOnAir(ctx, true);
        ShowChannelBusy();
        return;
    }
    const unsigned nStops = ctx.m_nOnAirStops.load();
    int e =
        ctx.m_bUseOpus.load() ? OpenOpusCapture(ctx) : OpenVoiceCapture(ctx, ctx.m_bUseGogo.load());
    if (e != 0) {
        ShowWaveInError(e);
        return;
    }
    e = ctx.m_pCapture.load()->Start();
    if (e != 0) {
        ShowWaveInError(e);
        return;
    }
    MainWndPostButtonCheck(ESessionSwitch::OnAir, true);
    ctx.m_bOnAir = true;
    if (ctx.m_nOnAirStops.load() != nStops) {
        SwitchOff(ctx);  // told to stop while switching on: the stop wins
    }
}

void StopOnAir(CSessionContext& ctx) {
    ToggleOnAir(ctx, true);
}

int OpenVoiceCapture(CSessionContext& ctx, bool bMp3) {
    CVoiceCapture* pCapture = ctx.m_pCapture.load();
    if (pCapture == nullptr) {
        return WAVE_ERR_NODEVICE;
    }
    pCapture->m_bMp3 = bMp3;
    pCapture->m_nOpusRate = 0;
    const int e = bMp3 ? pCapture->Open(2, 44100, 16, 4608) : pCapture->Open(1, 22050, 16, 512);
    if (e == 0) {
        OpenCaptureClean(ctx, bMp3 ? 44100 : ADPCM_CAPTURE_RATE, bMp3 ? 2 : 1,
                         bMp3 ? 1152 : 256);  // without it the capture goes out as it is
    }
    return e;
}

int OpenOpusCapture(CSessionContext& ctx) {
    CVoiceCapture* pCapture = ctx.m_pCapture.load();
    if (pCapture == nullptr) {
        return WAVE_ERR_NODEVICE;
    }
    pCapture->m_bMp3 = false;
    pCapture->m_nOpusRate = 0;
    constexpr int FRAME_BYTES = OPUS_VOICE_FRAME_SAMPLES * 2;
    int nRate = OPUS_VOICE_RATE;
    if (pCapture->Open(1, OPUS_VOICE_RATE, 16, FRAME_BYTES) != 0) {
        nRate = ADPCM_CAPTURE_RATE;  // the encoder converts to 48 kHz itself
        const int e = OpenVoiceCapture(ctx, false);
        if (e != 0) {
            return e;
        }
    }
    if (OpenOpusSend(ctx, nRate) != 0) {
        return OpenVoiceCapture(ctx, false);
    }
    if (nRate == OPUS_VOICE_RATE) {
        OpenCaptureClean(ctx, nRate, 1, OPUS_VOICE_FRAME_SAMPLES);
    }
    pCapture->m_nOpusRate = nRate;
    return 0;
}

void ShowWaveInError(int nError) {
    DebugLog("WAVE-IN Open() エラー (%d)", nError);
    MainWndShowEvent({ESessionEvent::CaptureFailed, nError});
}
