#include "COggOpusRecorder.h"

#include <opusenc.h>

#include "OpusVoice.h"

namespace {

OggOpusEnc* CreateEncoder(const std::string& szPath, int& nError) {
    OggOpusComments* pComments = ope_comments_create();
    if (pComments == nullptr) {
        nError = OPE_ALLOC_FAIL;
        return nullptr;
    }
    OggOpusEnc* pEncoder =
        ope_encoder_create_file(szPath.c_str(), pComments, OPUS_VOICE_RATE, 1, 0, &nError);
    ope_comments_destroy(pComments);  // the encoder keeps its own copy
    return pEncoder;
}

}  // namespace

COggOpusRecorder::~COggOpusRecorder() {
    Close();
}

int COggOpusRecorder::Open(const std::string& szPath) {
    Close();
    int nError = OPE_OK;
    OggOpusEnc* pEncoder = CreateEncoder(szPath, nError);
    if (pEncoder == nullptr) {
        return nError == OPE_CANNOT_OPEN ? -1 : -2;
    }
    if (ope_encoder_ctl(pEncoder, OPUS_SET_BITRATE(BITRATE)) != OPE_OK ||
        ope_encoder_ctl(pEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPE_OK ||
        ope_encoder_ctl(pEncoder, OPUS_SET_COMPLEXITY(COMPLEXITY)) != OPE_OK) {
        ope_encoder_destroy(pEncoder);
        return -2;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_pEncoder = pEncoder;
    m_bWritten = false;
    return 0;
}

int COggOpusRecorder::Write(const int16_t* pSamples, int nSamples) {
    if (pSamples == nullptr || nSamples <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pEncoder == nullptr) {
        return 0;
    }
    m_bWritten = true;
    return ope_encoder_write(m_pEncoder, pSamples, nSamples);
}

int COggOpusRecorder::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pEncoder != nullptr) {
        if (m_bWritten) {
            ope_encoder_drain(m_pEncoder);
        }
        ope_encoder_destroy(m_pEncoder);
        m_pEncoder = nullptr;
    }
    return 0;
}

bool COggOpusRecorder::IsOpen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pEncoder != nullptr;
}
