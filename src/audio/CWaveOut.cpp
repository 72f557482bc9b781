#include "CWaveOut.h"

#include <cstring>

#include "DebugLog.h"
#include "ThreadPriority.h"

CWaveOut::CWaveOut(int nChannels, int nSamplesPerSec, int nBitsPerSample, IWaveBackend& backend)
    : m_pBuffers(new char[static_cast<size_t>(BUFFER_COUNT) * BUFFER_BYTES]) {
    const SWaveFormat wfx = MakePcmFormat(nChannels, nSamplesPerSec, nBitsPerSample);
    m_nBlockAlign = wfx.nBlockAlign > 0 ? wfx.nBlockAlign : 1;
    for (int i = 0; i < BUFFER_COUNT; ++i) {
        m_aHdr[i] = SWaveHdr{};
        m_aHdr[i].pData = m_pBuffers.get() + static_cast<size_t>(i) * BUFFER_BYTES;
        m_aHdr[i].nBufferLength = BUFFER_BYTES;
    }
    // The thread exists before the device, so that the device has a target for its
    // notifications (the queue itself exists already).
    m_thread = std::thread([this] { waveOutThread(); });
    m_nOpenResult = WaveOpen(backend, EWaveDir::Out, wfx, &m_queue, &m_hWaveOut);
    if (m_nOpenResult != WAVE_OK) {
        DebugLog("waveOutOpen() mmret=%d", m_nOpenResult);
    }
}

CWaveOut::~CWaveOut() {
    bool bClosePosted = false;
    if (m_hWaveOut != nullptr) {
        // The reset queues a done notification for every block still at the device; the close
        // request stands behind them, so every block is unprepared before the device closes.
        WaveReset(m_hWaveOut);
        bClosePosted = m_queue.Post(WM_WAVEOUT_CLOSE, reinterpret_cast<uintptr_t>(m_hWaveOut), 0);
    }
    m_queue.PostQuit();
    m_thread.join();
    if (m_hWaveOut != nullptr && !bClosePosted) {
        WaveClose(m_hWaveOut);  // the device must not outlive the queue it reports to
    }
}

int CWaveOut::Write(const void* pData, int nBytes) {
    if (pData == nullptr || nBytes <= 0) {
        return 0;
    }
    const char* p = static_cast<const char*>(pData);
    int nQueued = 0;
    while (nBytes > 0) {
        const int nPiece = nBytes <= BUFFER_BYTES ? nBytes : BUFFER_BYTES;
        if (!HasRoom()) {
            // The queue is full: this piece is dropped, the next one meets the same test.
        } else if (!WritePiece(p, nPiece)) {
            break;  // a failed write leaves the rest of the block unqueued
        } else {
            nQueued += nPiece;
        }
        p += nPiece;
        nBytes -= nPiece;
    }
    return nQueued;
}

int CWaveOut::Outstanding() const {
    const int64_t nPending = WavePendingFrames(m_hWaveOut);
    if (nPending < 0) {
        return m_nQueued.load();
    }
    // Blocks end in the order written: count back from the newest while its end is not played.
    const uint64_t nPlayed = static_cast<uint64_t>(nPending) < m_nFramesWritten
                                 ? m_nFramesWritten - static_cast<uint64_t>(nPending)
                                 : 0;
    const uint32_t nWritten = m_nWritten.load();
    int nCount = 0;
    while (nCount <= QUEUE_LIMIT && static_cast<uint32_t>(nCount) < nWritten &&
           m_anEndFrame[(nWritten - 1 - static_cast<uint32_t>(nCount)) % BUFFER_COUNT] > nPlayed) {
        ++nCount;
    }
    return nCount;
}

bool CWaveOut::HasRoom() const {
    // Slots come back in the order written, so the next slot is free once fewer than all of
    // them wait for their done notification. A device that plays faster than the playback thread
    // handles those notifications must not be handed a header it still holds.
    return m_nQueued.load() < BUFFER_COUNT && Outstanding() <= QUEUE_LIMIT;
}

bool CWaveOut::WritePiece(const char* pData, int nBytes) {
    SWaveHdr& hdr = m_aHdr[m_nWritten.load() % BUFFER_COUNT];
    hdr.nBufferLength = static_cast<uint32_t>(nBytes);
    std::memcpy(hdr.pData, pData, static_cast<size_t>(nBytes));
    if (const int r = WavePrepare(m_hWaveOut, &hdr); r != WAVE_OK) {
        m_logPrepare.Log(r);
    }
    if (const int r = WaveAdd(m_hWaveOut, &hdr); r != WAVE_OK) {
        m_logWrite.Log(r);
        WaveUnprepare(m_hWaveOut, &hdr);
        return false;
    }
    m_nFramesWritten += static_cast<uint32_t>(nBytes) / m_nBlockAlign;
    m_anEndFrame[m_nWritten.load() % BUFFER_COUNT] = m_nFramesWritten;
    m_nQueued.fetch_add(1);
    m_nWritten.fetch_add(1);
    return true;
}

void CWaveOut::waveOutThread() {
    RaiseThreadPriority();
    NameThisThread("waveOut");
    DebugLog("CWaveOut::waveOutThread() Start.");
    SMessage msg;
    while (m_queue.Get(msg)) {
        switch (msg.nMsg) {
            case MM_WOM_DONE:
                WaveUnprepare(reinterpret_cast<IWaveDevice*>(msg.wParam),
                              reinterpret_cast<SWaveHdr*>(msg.lParam));
                m_nQueued.fetch_sub(1);
                break;
            case WM_WAVEOUT_CLOSE:
                WaveClose(reinterpret_cast<IWaveDevice*>(msg.wParam));
                break;
            default:
                break;
        }
    }
    DebugLog("CWaveOut::waveOutThread() End.");
}
