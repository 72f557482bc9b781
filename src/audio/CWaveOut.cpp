/*
 * Feeds the playback device on its audio thread: first the pieces Write copies into fixed slots
 * and passes through a lock-free ring, then the attached pull source for any frames still missing.
 * Write counts pieces up in m_nQueued and the audio thread counts them off, so dropping needs no
 * lock. SetPullSource waits out a pull that may still hold the old source, using a counter Pull
 * raises around its use.
 */
#include "CWaveOut.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "DebugLog.h"

CWaveOut::CWaveOut(int nChannels, int nSamplesPerSec, int nBitsPerSample, IWaveBackend& backend)
    : m_pBuffers(new char[static_cast<size_t>(BUFFER_COUNT) * BUFFER_BYTES]) {
    const SWaveFormat wfx = MakePcmFormat(nChannels, nSamplesPerSec, nBitsPerSample);
    // A zero block align becomes 1, so the frame division in Write never divides by zero.
    m_nBlockAlign = wfx.nBlockAlign > 0 ? wfx.nBlockAlign : 1;
    for (int i = 0; i < BUFFER_COUNT; ++i) {
        m_aPiece[i].pData = m_pBuffers.get() + static_cast<size_t>(i) * BUFFER_BYTES;
    }
    m_nOpenResult = WaveOpen(backend, EWaveDir::Out, wfx, &m_queue, &m_hWaveOut);
    if (m_nOpenResult != WAVE_OK) {
        DebugLog("waveOutOpen() mmret=%d", m_nOpenResult);
        return;
    }
    if (const int r = WaveSetPullSource(m_hWaveOut, this); r != WAVE_OK) {
        DebugLog("waveOut: the device takes no pull source (%d)", r);
    }
}

CWaveOut::~CWaveOut() {
    if (m_hWaveOut != nullptr) {
        WaveSetPullSource(m_hWaveOut, nullptr);
        WaveClose(m_hWaveOut);
    }
}

int CWaveOut::SetPullSource(IWavePullSource* pSource) {
    if (m_hWaveOut == nullptr) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_pSource.store(pSource);
    // A pull in progress may still hold the previous source; one that starts now cannot. A pull
    // is a copy of at most one period, so this waits microseconds.
    const uint32_t nSeq = m_nPullSeq.load();
    // An odd value means a pull may hold a source; once it changes, that pull is done and later
    // pulls read the new pointer.
    while ((nSeq & 1) != 0 && m_nPullSeq.load() == nSeq) {
        std::this_thread::yield();
    }
    return WAVE_OK;
}

int CWaveOut::Write(const void* pData, int nBytes) {
    if (pData == nullptr || nBytes <= 0) {
        return 0;
    }
    if (m_hWaveOut == nullptr) {
        m_logWrite.Log(WAVE_ERR_INVALHANDLE);
        return 0;
    }
    const char* p = static_cast<const char*>(pData);
    int nQueued = 0;
    for (; nBytes > 0; p += BUFFER_BYTES, nBytes -= BUFFER_BYTES) {
        const int nPiece = std::min(nBytes, BUFFER_BYTES);
        // Each piece is tested on its own, so a piece can pass if the audio thread finishes one in
        // between.
        if (m_nQueued.load() > QUEUE_LIMIT) {
            continue;  // dropped whole; the next piece meets the same test
        }
        // At most 9 pieces wait and the ring has 32 slots: this slot is never one being played.
        SPiece& piece = m_aPiece[m_nWritten.load() % BUFFER_COUNT];
        std::memcpy(piece.pData, p, static_cast<size_t>(nPiece));
        // At 2 channels of 16 bits the block align is 4, so a full 8192-byte piece holds 2048
        // frames.
        piece.nFrames = nPiece / static_cast<int>(m_nBlockAlign);
        // Counted before the push, so the audio thread never counts off a piece not yet counted.
        m_nQueued.fetch_add(1);
        m_nFramesWritten.fetch_add(static_cast<uint64_t>(piece.nFrames));
        m_ring.Push(&piece);  // cannot fail: at most 9 of its 16 places are taken
        m_nWritten.fetch_add(1);
        nQueued += nPiece;
    }
    return nQueued;
}

int64_t CWaveOut::PendingFrames() const {
    const int64_t nInDevice = WavePendingFrames(m_hWaveOut);
    if (nInDevice < 0) {
        return -1;
    }
    // Covers frames still in the ring plus those the device holds; frames from the pull source are
    // not counted.
    return static_cast<int64_t>(m_nFramesWritten.load() - m_nFramesPulled.load()) + nInDevice;
}

int CWaveOut::Pull(int16_t* pOut, int nFrames) {
    char* pBytes = reinterpret_cast<char*>(pOut);
    int nDone = PullPieces(pBytes, nFrames);
    m_nPullSeq.fetch_add(1);  // odd: a source may be in use
    IWavePullSource* pSource = m_pSource.load();
    // The source writes right after the piece frames already copied.
    if (pSource != nullptr && nDone < nFrames) {
        char* pRest = pBytes + static_cast<size_t>(nDone) * m_nBlockAlign;
        nDone += pSource->Pull(reinterpret_cast<int16_t*>(pRest), nFrames - nDone);
    }
    m_nPullSeq.fetch_add(1);
    return nDone;
}

int CWaveOut::PullPieces(char* pOut, int nFrames) {
    int nDone = 0;
    while (nDone < nFrames) {
        if (m_pCurrent == nullptr && (m_pCurrent = m_ring.Pop()) == nullptr) {
            break;
        }
        // A piece may span several pulls: 2048 frames taken 512 at a time need four calls.
        const int n = std::min(nFrames - nDone, m_pCurrent->nFrames - m_nCurrentAt);
        std::memcpy(pOut + static_cast<size_t>(nDone) * m_nBlockAlign,
                    m_pCurrent->pData + static_cast<size_t>(m_nCurrentAt) * m_nBlockAlign,
                    static_cast<size_t>(n) * m_nBlockAlign);
        nDone += n;
        m_nCurrentAt += n;
        if (m_nCurrentAt == m_pCurrent->nFrames) {
            m_pCurrent = nullptr;
            m_nCurrentAt = 0;
            // Counted off only once fully played, so a partly played piece still counts against
            // the limit.
            m_nQueued.fetch_sub(1);
        }
    }
    m_nFramesPulled.fetch_add(static_cast<uint64_t>(nDone));
    return nDone;
}
