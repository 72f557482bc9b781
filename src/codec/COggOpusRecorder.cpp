#include "COggOpusRecorder.h"

#include <ogg/ogg.h>
#include <opusenc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileUtil.h"
#include "OpusVoice.h"

namespace {

constexpr size_t OGG_HEADER_SIZE = 27;  // up to the segment count
constexpr size_t OGG_MAX_PAGE = 27 + 255 + 255 * 255;
constexpr int OGG_FLAG_OFFSET = 5;
constexpr uint8_t OGG_FLAG_END = 0x04;
constexpr int OGG_GRANULE_OFFSET = 6;

// A page's granule position: 0 on the header pages, the samples up to its end on audio pages.
long long PageGranule(const uint8_t* pPage) {
    unsigned long long n = 0;
    for (int i = 7; i >= 0; --i) {
        n = (n << 8) | pPage[OGG_GRANULE_OFFSET + i];
    }
    return static_cast<long long>(n);
}

}  // namespace

COggOpusRecorder::~COggOpusRecorder() {
    Close();
}

int COggOpusRecorder::OnWrite(void* pUser, const unsigned char* pPage, int32_t nLength) {
    auto* pThis = static_cast<COggOpusRecorder*>(pUser);
    if (pThis->m_nError != 0) {
        return 1;
    }
    const size_t n = nLength > 0 ? static_cast<size_t>(nLength) : 0;
    errno = 0;
    if (!WriteAll(pThis->m_fd, pPage, n)) {
        pThis->m_nError = errno != 0 ? errno : EIO;
        return 1;
    }
    pThis->m_nWholeBytes += static_cast<long long>(n);
    // libopusenc hands over one whole page per call.
    if (n >= OGG_HEADER_SIZE && n <= OGG_MAX_PAGE) {
        pThis->m_abLastPage.assign(pPage, pPage + n);
        pThis->m_bAudioPage = pThis->m_bAudioPage || PageGranule(pPage) > 0;
    }
    return 0;
}

int COggOpusRecorder::OnClose(void*) {
    return 0;  // the descriptor belongs to the caller
}

int COggOpusRecorder::Open(int fd) {
    Close();
    OggOpusComments* pComments = ope_comments_create();
    if (pComments == nullptr) {
        return -2;
    }
    m_fd = fd;
    m_nError = 0;
    m_bWritten = false;
    m_bAudioPage = false;
    m_nWholeBytes = 0;
    m_abLastPage.reserve(OGG_MAX_PAGE);  // the writer thread copies pages without allocating
    const OpusEncCallbacks callbacks{&COggOpusRecorder::OnWrite, &COggOpusRecorder::OnClose};
    int nError = OPE_OK;
    OggOpusEnc* pEncoder =
        ope_encoder_create_callbacks(&callbacks, this, pComments, OPUS_VOICE_RATE, 1, 0, &nError);
    ope_comments_destroy(pComments);  // the encoder keeps its own copy
    if (pEncoder == nullptr) {
        m_fd = -1;
        return -2;
    }
    if (ope_encoder_ctl(pEncoder, OPUS_SET_BITRATE(BITRATE)) != OPE_OK ||
        ope_encoder_ctl(pEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPE_OK ||
        ope_encoder_ctl(pEncoder, OPUS_SET_COMPLEXITY(COMPLEXITY)) != OPE_OK) {
        ope_encoder_destroy(pEncoder);
        m_fd = -1;
        return -2;
    }
    m_pEncoder = pEncoder;
    return 0;
}

int COggOpusRecorder::Write(const int16_t* pSamples, int nSamples) {
    if (m_nError != 0) {
        return -1;
    }
    if (m_pEncoder == nullptr || pSamples == nullptr || nSamples <= 0) {
        return 0;
    }
    m_bWritten = true;
    ope_encoder_write(m_pEncoder, pSamples, nSamples);
    return m_nError != 0 ? -1 : 0;
}

bool COggOpusRecorder::Close() {
    if (m_pEncoder == nullptr) {
        return false;
    }
    if (m_bWritten && m_nError == 0) {
        ope_encoder_drain(m_pEncoder);
    }
    ope_encoder_destroy(m_pEncoder);
    m_pEncoder = nullptr;
    const bool bSound = m_nError == 0 ? m_bAudioPage : SealAfterFailure();
    m_fd = -1;
    return bSound;
}

// The stream broke off inside a page: the partial page goes, and the last whole page becomes
// the end of the stream. Both only rewrite blocks the file already has, so they work on a full
// disk.
bool COggOpusRecorder::SealAfterFailure() {
    if (ftruncate(m_fd, m_nWholeBytes) != 0 || !m_bAudioPage) {
        return false;
    }
    const size_t nPage = m_abLastPage.size();
    uint8_t* pPage = m_abLastPage.data();
    const size_t nHeader = OGG_HEADER_SIZE + pPage[OGG_HEADER_SIZE - 1];
    if (nHeader > nPage) {
        return false;
    }
    pPage[OGG_FLAG_OFFSET] |= OGG_FLAG_END;
    ogg_page page{pPage, static_cast<long>(nHeader), pPage + nHeader,
                  static_cast<long>(nPage - nHeader)};
    ogg_page_checksum_set(&page);
    const off_t nAt = static_cast<off_t>(m_nWholeBytes) - static_cast<off_t>(nPage);
    return pwrite(m_fd, pPage, nPage, nAt) == static_cast<ssize_t>(nPage);
}
