#include "CMp3PlayDecoder.h"

#include <mpg123.h>

#include "LiveMp3Handle.h"

namespace {

// mpg123_read may return MPG123_OK with no bytes while it skips data; this bounds the loop so
// that no input keeps the callback spinning.
constexpr int MAX_READS_PER_CALL = 64;
// Feed buffers kept in the pool: enough for MAX_PENDING_INPUT plus one payload, so the chain
// never has to allocate another.
constexpr int FEED_BUFFER_BYTES = 4096;
constexpr int FEED_POOL_BUFFERS = CMp3PlayDecoder::MAX_PENDING_INPUT / FEED_BUFFER_BYTES + 2;

// A live-stream handle whose feed pool holds the whole backlog, its feed open.
mpg123_handle* CreateDecoder() {
    mpg123_handle* h =
        CreateLiveMp3Handle(CMp3PlayDecoder::SAMPLE_RATE, FEED_POOL_BUFFERS, FEED_BUFFER_BYTES);
    if (h != nullptr && mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return nullptr;
    }
    return h;
}

// libmpg123 sets up its synthesis buffers when it decodes a first frame. Decoding a few silent
// frames at Open does that there, so the first real frame in the callback allocates nothing.
void Prime(mpg123_handle* h) {
    constexpr int FRAME_BYTES = 417;  // MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding
    constexpr int FRAMES = 3;         // the decoder wants the next header before it decodes
    unsigned char abStream[FRAME_BYTES * FRAMES] = {};
    for (int i = 0; i < FRAMES; ++i) {
        unsigned char* p = abStream + i * FRAME_BYTES;
        p[0] = 0xFF;  // sync, MPEG-1, layer III, no CRC
        p[1] = 0xFB;
        p[2] = 0x90;  // 128 kbit/s, 44100 Hz
        p[3] = 0x00;  // stereo; side info all zero: a silent frame
    }
    mpg123_feed(h, abStream, sizeof abStream);
    unsigned char abPcm[4 * 1152];
    size_t n = 0;
    for (int i = 0; i < MAX_READS_PER_CALL; ++i) {
        const int r = mpg123_read(h, abPcm, sizeof abPcm, &n);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            break;
        }
    }
    mpg123_open_feed(h);
}

}  // namespace

CMp3PlayDecoder::~CMp3PlayDecoder() {
    Close();
}

int CMp3PlayDecoder::Open() {
    Close();
    m_hStream = CreateDecoder();
    if (m_hStream != nullptr) {
        Prime(m_hStream);
    }
    m_bForeignRate = false;
    return m_hStream != nullptr ? 0 : -1;
}

void CMp3PlayDecoder::Close() {
    if (m_hStream != nullptr) {
        mpg123_delete(m_hStream);
        m_hStream = nullptr;
    }
}

void CMp3PlayDecoder::Feed(const uint8_t* pData, int nLength) {
    if (m_hStream == nullptr || pData == nullptr || nLength <= 0) {
        return;
    }
    long nPending = 0;
    double fUnused = 0;
    if (mpg123_getstate(m_hStream, MPG123_BUFFERFILL, &nPending, &fUnused) == MPG123_OK &&
        nPending + nLength > MAX_PENDING_INPUT) {
        m_nDiscarded += static_cast<uint64_t>(nPending);
        Restart();
    }
    if (mpg123_feed(m_hStream, pData, static_cast<size_t>(nLength)) != MPG123_OK) {
        Restart();
    }
}

int CMp3PlayDecoder::Read(int16_t* pOut, int nMaxFrames) {
    if (m_hStream == nullptr || nMaxFrames <= 0) {
        return 0;
    }
    auto* pBytes = reinterpret_cast<unsigned char*>(pOut);
    const size_t nRoom = static_cast<size_t>(nMaxFrames) * 4;
    size_t nDone = 0;
    for (int i = 0; i < MAX_READS_PER_CALL && nDone < nRoom; ++i) {
        size_t n = 0;
        const int r = mpg123_read(m_hStream, pBytes + nDone, nRoom - nDone, &n);
        if (!m_bForeignRate) {
            nDone += n;  // the call that asks for more input may still have delivered bytes
        }
        if (r == MPG123_NEW_FORMAT) {
            CheckFormat();
        } else if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            break;
        } else if (r != MPG123_OK) {
            Restart();  // a decoder in an error state starts afresh with the next payload
            break;
        }
    }
    return static_cast<int>(nDone / 4);
}

// Drops what the decoder holds; the feed pool's buffers are kept for the next input.
void CMp3PlayDecoder::Restart() {
    mpg123_open_feed(m_hStream);
    m_bForeignRate = false;
}

void CMp3PlayDecoder::CheckFormat() {
    long nRate = 0;
    int nChannels = 0;
    int nEncoding = 0;
    mpg123_getformat(m_hStream, &nRate, &nChannels, &nEncoding);
    m_bForeignRate = nRate != SAMPLE_RATE;
}
