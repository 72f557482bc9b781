#include "OnAir.h"

#include <atomic>

#include "CVoiceCapture.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "MainWindowLink.h"
#include "SessionState.h"

namespace {

std::atomic<CVoiceCapture*> g_pVoiceCapture{nullptr};
// Counts switch-offs, so a switch-on can tell that a stop came in while it opened the device.
std::atomic<unsigned> g_nOnAirStops{0};

void SwitchOff() {
    g_nOnAirStops.fetch_add(1);
    if (CVoiceCapture* p = g_pVoiceCapture.load()) {
        p->Stop();
    }
    MainWndPostButtonCheck(IDC_ONAIR, false);
    g_bOnAir = false;
}

void ShowChannelBusy() {
    if (IMainWindow* pWnd = GetMainWindow()) {
        pWnd->ShowMessage(Utf8ToCp932("チャンネルが空くまでまってちょ。"),
                          Utf8ToCp932("誰かは放送中。"), EMessageIcon::Information);
    }
}

}  // namespace

void SetVoiceCapture(CVoiceCapture* pCapture) {
    g_pVoiceCapture = pCapture;
}

CVoiceCapture* GetVoiceCapture() {
    return g_pVoiceCapture.load();
}

void ToggleOnAir(bool bForceOff) {
    if (g_bOnAir.load() || bForceOff) {
        SwitchOff();
        return;
    }
    if (!TakeFloorForOnAir()) {
        // A server's channel is taken by someone else (or by the operator's own last blocks).
        ToggleOnAir(true);
        ShowChannelBusy();
        return;
    }
    const unsigned nStops = g_nOnAirStops.load();
    int e = OpenVoiceCapture(g_bUseGogo.load());
    if (e != 0) {
        ShowWaveInError(e);
        return;
    }
    CVoiceCapture* pCapture = g_pVoiceCapture.load();
    e = pCapture->Start();
    if (e != 0) {
        ShowWaveInError(e);
        return;
    }
    MainWndPostButtonCheck(IDC_ONAIR, true);
    g_bOnAir = true;
    if (g_nOnAirStops.load() != nStops) {
        SwitchOff();  // told to stop while switching on: the stop wins
    }
}

void StopOnAir() {
    ToggleOnAir(true);
}

int OpenVoiceCapture(bool bMp3) {
    CVoiceCapture* pCapture = g_pVoiceCapture.load();
    if (pCapture == nullptr) {
        return WAVE_ERR_NODEVICE;
    }
    pCapture->m_bMp3 = bMp3;
    return bMp3 ? pCapture->Open(2, 44100, 16, 4608) : pCapture->Open(1, 22050, 16, 512);
}

void ShowWaveInError(int nError) {
    DebugLog("WAVE-IN Open() エラー (%d)", nError);
    if (IMainWindow* pWnd = GetMainWindow()) {
        pWnd->ShowMessage(WaveErrorText(nError), Utf8ToCp932("WAVE-IN Open() エラー"),
                          EMessageIcon::Information);
    }
}
