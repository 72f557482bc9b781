/*
 * Captures voice through CWaveIn and hands each recorded buffer, as 16-bit samples with its byte
 * count, to OnCapturedBlock.
 */
#include "CVoiceCapture.h"

#include "VoiceSendPath.h"

CVoiceCapture::CVoiceCapture(IWaveBackend& backend) : CWaveIn(backend) {}

CVoiceCapture::~CVoiceCapture() {
    Shutdown();
}

void CVoiceCapture::OnData(IWaveDevice*, const SWaveHdr& hdr) {
    OnCapturedBlock(*this, reinterpret_cast<const int16_t*>(hdr.pData),
                    static_cast<int>(hdr.nBytesRecorded));
}
