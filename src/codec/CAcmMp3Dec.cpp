#include "CAcmMp3Dec.h"

#include <mpg123.h>

#include "DebugLog.h"
#include "LiveMp3Handle.h"

namespace {

// mpg123_read may return MPG123_OK with no bytes while it skips data; this bounds the loop so
// that no input can keep the socket thread spinning.
constexpr int MAX_READS_PER_CALL = 256;

}  // namespace

CAcmMp3Dec::CAcmMp3Dec() : m_abPcm{} {}

// The stream is released at exit too, so that nothing the decoder allocated outlives it.
CAcmMp3Dec::~CAcmMp3Dec() {
    Close();
}

int CAcmMp3Dec::Open(int /*nKbps*/) {
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLocked();
    mpg123_handle* h = CreateLiveMp3Handle(SAMPLE_RATE);
    if (h == nullptr) {
        DebugLog("CAcmMp3Dec::Open acmFormatSuggest()に失敗");
        return -1;
    }
    if (mpg123_open_feed(h) != MPG123_OK) {
        const int nError = mpg123_errcode(h);
        mpg123_delete(h);
        return nError != 0 ? nError : MPG123_ERR;
    }
    m_hStream = h;
    m_bForeignRate = false;
    return 0;
}

int CAcmMp3Dec::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLocked();
    return 0;
}

void CAcmMp3Dec::CloseLocked() {
    if (m_hStream != nullptr) {
        mpg123_delete(m_hStream);
        m_hStream = nullptr;
    }
}

int CAcmMp3Dec::DecodeFrame(const uint8_t* pData, int nLength) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hStream == nullptr) {
        return 0;
    }
    if (pData != nullptr && nLength > 0) {
        long nPending = 0;
        double fUnused = 0;
        if (mpg123_getstate(m_hStream, MPG123_BUFFERFILL, &nPending, &fUnused) == MPG123_OK &&
            nPending + nLength > MAX_PENDING_INPUT) {
            DiscardBacklog(nPending);
        }
        if (mpg123_feed(m_hStream, pData, static_cast<size_t>(nLength)) != MPG123_OK) {
            DebugLog("CAcmMp3Dec::DecodeFrame acmStreamPrepareHeader()に失敗(%d)",
                     mpg123_errcode(m_hStream));
            return 0;
        }
    }
    return ReadPcm();
}

// Takes decoded PCM until the buffer is full or the decoder needs more input. Output that does
// not fit stays in the decoder's own frame buffer for the next call. PCM of a stream at another
// rate than 44100 Hz is read and dropped: played at 44100 Hz it would only be noise.
int CAcmMp3Dec::ReadPcm() {
    size_t nDone = 0;
    for (int i = 0; i < MAX_READS_PER_CALL && nDone < sizeof m_abPcm; ++i) {
        size_t n = 0;
        const int r = mpg123_read(m_hStream, m_abPcm + nDone, sizeof m_abPcm - nDone, &n);
        if (!m_bForeignRate) {
            nDone += n;  // the call that asks for more input may still have delivered bytes
        }
        if (r == MPG123_NEW_FORMAT) {
            CheckFormat();
            continue;
        }
        if (r == MPG123_OK) {
            continue;
        }
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            break;
        }
        LogConvertFailure(mpg123_errcode(m_hStream));
        // A decoder in an error state is reset so that the next payload starts afresh.
        mpg123_open_feed(m_hStream);
        m_bForeignRate = false;
        break;
    }
    return static_cast<int>(nDone);
}

void CAcmMp3Dec::CheckFormat() {
    long nRate = 0;
    int nChannels = 0, nEncoding = 0;
    mpg123_getformat(m_hStream, &nRate, &nChannels, &nEncoding);
    m_bForeignRate = nRate != SAMPLE_RATE;
    if (m_bForeignRate) {
        m_logForeign.Log(static_cast<int>(nRate));
    }
}

// Junk from a peer can fail every payload: the first failure is logged, later ones summarised.
void CAcmMp3Dec::LogConvertFailure(int nError) {
    m_logFailures.Log(nError);
}

void CAcmMp3Dec::DiscardBacklog(long nPending) {
    m_logDiscards.Log(static_cast<int>(nPending));
    mpg123_open_feed(m_hStream);
    m_bForeignRate = false;
}
