#include "CWaveIn.h"

#include "DebugLog.h"
#include "ThreadPriority.h"

CWaveIn::CWaveIn(IWaveBackend& backend)
    : m_backend(backend), m_pBuffers(new char[static_cast<size_t>(BUFFER_COUNT) * BUFFER_BYTES]) {
    for (int i = 0; i < BUFFER_COUNT; ++i) {
        m_aHdr[i] = SWaveHdr{};
        m_aHdr[i].pData = m_pBuffers.get() + static_cast<size_t>(i) * BUFFER_BYTES;
        m_aHdr[i].nBufferLength = BUFFER_BYTES;
    }
    m_thread = std::thread([this] { waveInThread(); });
    m_idThread = m_thread.get_id();
}

CWaveIn::~CWaveIn() {
    Shutdown();
}

void CWaveIn::Shutdown() {
    if (!m_thread.joinable()) {
        return;
    }
    // The close request is handled before the quit: the device never outlives the thread.
    Stop();
    m_queue.PostQuit();
    m_thread.join();
}

bool CWaveIn::HasDevice() const {
    std::lock_guard<std::mutex> guard(m_lockDevice);
    return m_hWaveIn != nullptr;
}

void CWaveIn::OnOpen(IWaveDevice*) {}
void CWaveIn::OnData(IWaveDevice*, const SWaveHdr&) {}
void CWaveIn::OnClose(IWaveDevice*) {}

int CWaveIn::Open(int nChannels, int nSamplesPerSec, int nBitsPerSample, int nBlockBytes) {
    Stop();
    if (nBlockBytes <= 0 || nBlockBytes > BUFFER_BYTES || nChannels <= 0 || nSamplesPerSec <= 0 ||
        nBitsPerSample <= 0) {
        return WAVE_ERR_INVALPARAM;
    }
    WaitForPendingCloses();
    // No device holds the buffers now, and none of them is on its way through OnData.
    for (SWaveHdr& hdr : m_aHdr) {
        hdr.nBufferLength = static_cast<uint32_t>(nBlockBytes);
    }
    m_wfx = MakePcmFormat(nChannels, nSamplesPerSec, nBitsPerSample);
    IWaveDevice* hDev = nullptr;
    const int r = WaveOpen(m_backend, EWaveDir::In, m_wfx, &m_queue, &hDev);
    if (r == WAVE_OK) {
        std::lock_guard<std::mutex> guard(m_lockDevice);
        m_hWaveIn = hDev;
    }
    return r;
}

// Buffers of the previous device may still be on their way through OnData; they must be back
// before Start hands them to a new device.
void CWaveIn::WaitForPendingCloses() {
    if (std::this_thread::get_id() == m_idThread) {
        return;  // the capture thread itself cannot wait for its own queue
    }
    std::unique_lock<std::mutex> lock(m_lockDevice);
    m_cvClosed.wait(lock, [this] { return m_nPendingCloses == 0; });
}

int CWaveIn::Start() {
    m_bStopping = false;
    int r;
    {
        std::lock_guard<std::mutex> guard(m_lockDevice);
        for (int i = 0; i < BUFFER_COUNT; ++i) {
            if (const int e = WavePrepare(m_hWaveIn, &m_aHdr[i]); e != WAVE_OK) {
                DebugLog("waveInPrepareHeader() mmret=%d, i=%d", e, i);
            }
            if (const int e = WaveAdd(m_hWaveIn, &m_aHdr[i]); e != WAVE_OK) {
                DebugLog("waveInAddBuffer() mmret=%d, i=%d", e, i);
            }
        }
        r = WaveStart(m_hWaveIn);
    }
    if (r != WAVE_OK) {
        DebugLog("waveInStart() mmret=%d", r);
        Stop();
    }
    return r;
}

int CWaveIn::Stop() {
    std::lock_guard<std::mutex> guard(m_lockDevice);
    if (m_hWaveIn == nullptr) {
        return 0;
    }
    // The flag goes up before the reset, so every buffer the reset returns reaches OnData once
    // and is not queued again. The device leaves m_hWaveIn now: a second Stop finds nothing to
    // do, and an Open right after this one keeps its new device.
    m_bStopping = true;
    WaveReset(m_hWaveIn);
    if (m_queue.Post(WM_WAVEIN_CLOSE, reinterpret_cast<uintptr_t>(m_hWaveIn), 0)) {
        ++m_nPendingCloses;
    } else {
        DebugLog("CWaveIn::Stop: close request lost, closing here");
        WaveClose(m_hWaveIn);
    }
    m_hWaveIn = nullptr;
    return 0;
}

void CWaveIn::HandleData(IWaveDevice* hDev, SWaveHdr* pHdr) {
    WaveUnprepare(hDev, pHdr);
    OnData(hDev, *pHdr);
    std::lock_guard<std::mutex> guard(m_lockDevice);
    // Only the device that is still current and not stopping gets its buffer back; a stopped
    // device has been reset and must not be handed buffers again.
    if (!m_bStopping && hDev == m_hWaveIn) {
        WavePrepare(hDev, pHdr);
        WaveAdd(hDev, pHdr);
    }
}

void CWaveIn::HandleClose(IWaveDevice* hDev) {
    WaveClose(hDev);
    std::lock_guard<std::mutex> guard(m_lockDevice);
    --m_nPendingCloses;
    m_cvClosed.notify_all();
}

void CWaveIn::waveInThread() {
    RaiseThreadPriority();
    NameThisThread("waveIn");
    // These two lines keep the wording operators and their log filters know, class name and all.
    DebugLog("CWaveOut::waveInThread Start.");
    SMessage msg;
    while (m_queue.Get(msg)) {
        auto* hDev = reinterpret_cast<IWaveDevice*>(msg.wParam);
        switch (msg.nMsg) {
            case MM_WIM_OPEN:
                OnOpen(hDev);
                break;
            case MM_WIM_CLOSE:
                OnClose(hDev);
                break;
            case MM_WIM_DATA:
                HandleData(hDev, reinterpret_cast<SWaveHdr*>(msg.lParam));
                break;
            case WM_WAVEIN_CLOSE:
                HandleClose(hDev);
                break;
            default:
                break;
        }
    }
    DebugLog("CWaveOut::waveInThread End.");
}
