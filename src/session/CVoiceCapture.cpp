/*
 * Hands each filled capture buffer to OnCapturedBlock as 16-bit samples with its recorded byte
 * count.
 */
#include "CVoiceCapture.h"

#include "VoiceSendPath.h"

CVoiceCapture::CVoiceCapture(CSessionContext& ctx, IWaveBackend& backend)
    : CWaveIn(backend), m_ctx(ctx) {}

CVoiceCapture::~CVoiceCapture() {
    Shutdown();
}

void CVoiceCapture::OnData(IWaveDevice*, const SWaveHdr& hdr) {
    OnCapturedBlock(m_ctx, *this, reinterpret_cast<const int16_t*>(hdr.pData),
                    static_cast<int>(hdr.nBytesRecorded));
}
