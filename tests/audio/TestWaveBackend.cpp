/*
 * Implements the test backend. Open records the format, then either fails with the configured code
 * or creates a device that copies the backend's current failure codes. The backend posts an open
 * message and keeps ownership of the device. Devices move headers through the prepared, queued and
 * done flags. Added headers are held in FIFO order until ReturnOldest, Reset or Close posts them
 * back. Every call takes the device's mutex. After Close, calls are rejected with
 * WAVE_ERR_INVALHANDLE and counted.
 */
#include "TestWaveBackend.h"

#include <cstring>
#include <stdexcept>

#include "MessageQueue.h"

CTestWaveDevice::CTestWaveDevice(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue)
    : m_eDir(eDir), m_wfx(wfx), m_pQueue(pQueue) {}

// The caller must hold m_lock. Each call made after Close increments m_nCallsAfterClose.
bool CTestWaveDevice::CheckOpenLocked() {
    if (m_bClosed) {
        ++m_nCallsAfterClose;
    }
    return !m_bClosed;
}

// The event is recorded before the failure check, so failed calls still appear in Events. An
// injected failure wins over the flag checks.
int CTestWaveDevice::Prepare(SWaveHdr* pHdr) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back("prepare");
    if (m_nFailPrepare != 0) {
        return m_nFailPrepare;
    }
    if (pHdr->nFlags & WAVE_HDR_INQUEUE) {
        return WAVE_ERR_STILLPLAYING;
    }
    pHdr->nFlags |= WAVE_HDR_PREPARED;
    return WAVE_OK;
}

// Unprepare has no injected failure. It refuses only headers that are still queued.
int CTestWaveDevice::Unprepare(SWaveHdr* pHdr) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back("unprepare");
    if (pHdr->nFlags & WAVE_HDR_INQUEUE) {
        return WAVE_ERR_STILLPLAYING;
    }
    pHdr->nFlags &= ~WAVE_HDR_PREPARED;
    return WAVE_OK;
}

// The checks run in this order: injected failure, then not prepared, then already queued. AddCount
// tallies successful adds per header, so a buffer re-added after its return counts twice.
int CTestWaveDevice::Add(SWaveHdr* pHdr) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back("add");
    if (m_nFailAdd != 0) {
        return m_nFailAdd;
    }
    if (!(pHdr->nFlags & WAVE_HDR_PREPARED)) {
        return WAVE_ERR_UNPREPARED;
    }
    if (pHdr->nFlags & WAVE_HDR_INQUEUE) {
        return WAVE_ERR_STILLPLAYING;
    }
    pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_DONE) | WAVE_HDR_INQUEUE;
    m_aHeld.push_back(pHdr);
    ++m_aAdds[pHdr];
    return WAVE_OK;
}

// Start is counted even when it fails. It returns the injected code, and 0 means success.
int CTestWaveDevice::Start() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back("start");
    ++m_nStarts;
    return m_nFailStart;
}

int64_t CTestWaveDevice::PendingFrames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nPendingFrames;
}

int CTestWaveDevice::SetPullSource(IWavePullSource* pSource) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back(pSource != nullptr ? "pull source" : "no pull source");
    m_pPull = pSource;
    return WAVE_OK;
}

// Pull runs under m_lock, so SetPullSource cannot finish replacing the source while a pull is in
// progress. After Close this returns 0 without calling the source.
int CTestWaveDevice::PullFrames(int16_t* pOut, int nFrames) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pPull != nullptr && !m_bClosed ? m_pPull->Pull(pOut, nFrames) : 0;
}

// A capture buffer gets min(nBytes, nBufferLength) bytes of bFill; for example, 600 requested on a
// 512-byte buffer records 512. Playback buffers keep their data. In both cases the header is
// marked done and posted as MM_WIM_DATA with the device and the header.
bool CTestWaveDevice::ReturnOldest(uint32_t nBytes, uint8_t bFill) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_aHeld.empty()) {
        return false;
    }
    SWaveHdr* pHdr = m_aHeld.front();
    m_aHeld.pop_front();
    if (m_eDir == EWaveDir::In) {
        nBytes = nBytes < pHdr->nBufferLength ? nBytes : pHdr->nBufferLength;
        std::memset(pHdr->pData, bFill, nBytes);
        pHdr->nBytesRecorded = nBytes;
    }
    pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_INQUEUE) | WAVE_HDR_DONE;
    m_pQueue->Post(MM_WIM_DATA, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)),
                   reinterpret_cast<intptr_t>(pHdr));
    return true;
}

// The caller must hold m_lock. Buffers come back in the order they were added, each with 0 bytes
// recorded when capturing.
void CTestWaveDevice::ReturnAllLocked() {
    while (!m_aHeld.empty()) {
        SWaveHdr* pHdr = m_aHeld.front();
        m_aHeld.pop_front();
        if (m_eDir == EWaveDir::In) {
            pHdr->nBytesRecorded = 0;
        }
        pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_INQUEUE) | WAVE_HDR_DONE;
        m_pQueue->Post(MM_WIM_DATA, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)),
                       reinterpret_cast<intptr_t>(pHdr));
    }
}

int CTestWaveDevice::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back("reset");
    ReturnAllLocked();
    return WAVE_OK;
}

// Held buffers are posted before the close message, so the receiver gets their data messages
// first. The device object stays alive in the backend, so late calls are counted rather than
// undefined.
int CTestWaveDevice::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!CheckOpenLocked()) {
        return WAVE_ERR_INVALHANDLE;
    }
    m_aEvents.push_back("close");
    ReturnAllLocked();
    m_bClosed = true;
    m_pQueue->Post(m_eDir == EWaveDir::In ? MM_WIM_CLOSE : MM_WOM_CLOSE,
                   reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)), 0);
    return WAVE_OK;
}

size_t CTestWaveDevice::Held() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aHeld.size();
}
std::vector<SWaveHdr*> CTestWaveDevice::HeldHeaders() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_aHeld.begin(), m_aHeld.end()};
}
std::vector<std::string> CTestWaveDevice::Events() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aEvents;
}
// A header that was never added counts 0, and the lookup does not insert it.
int CTestWaveDevice::AddCount(const SWaveHdr* pHdr) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_aAdds.find(pHdr);
    return it == m_aAdds.end() ? 0 : it->second;
}
int CTestWaveDevice::Starts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nStarts;
}
bool CTestWaveDevice::IsClosed() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bClosed;
}
int CTestWaveDevice::CallsAfterClose() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nCallsAfterClose;
}

// The format is recorded before the failure check, so OpenFormats includes failed opens. The
// device takes the failure codes that are set at this moment; later FailNewDevices calls leave
// existing devices unchanged.
int CTestWaveBackend::Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                           IWaveDevice** ppDevice) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aFormats.push_back(wfx);
    *ppDevice = nullptr;
    if (m_nFailOpen != 0) {
        return m_nFailOpen;
    }
    auto pDevice = std::make_unique<CTestWaveDevice>(eDir, wfx, pQueue);
    pDevice->FailPrepare(m_nFailPrepare);
    pDevice->FailAdd(m_nFailAdd);
    pDevice->FailStart(m_nFailStart);
    *ppDevice = pDevice.get();
    pQueue->Post(eDir == EWaveDir::In ? MM_WIM_OPEN : MM_WOM_OPEN,
                 reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(pDevice.get())), 0);
    m_aDevices.push_back(std::move(pDevice));
    return WAVE_OK;
}

void CTestWaveBackend::FailOpen(int nCode) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nFailOpen = nCode;
}

void CTestWaveBackend::FailNewDevices(int nPrepare, int nAdd, int nStart) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nFailPrepare = nPrepare;
    m_nFailAdd = nAdd;
    m_nFailStart = nStart;
}

size_t CTestWaveBackend::DeviceCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aDevices.size();
}

// References stay valid while the backend lives, because growing the vector moves the unique_ptrs,
// not the devices. Last() on an empty backend asks for index SIZE_MAX and throws.
CTestWaveDevice& CTestWaveBackend::Device(size_t i) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (i >= m_aDevices.size()) {
        throw std::out_of_range("no such test device");
    }
    return *m_aDevices[i];
}

std::vector<SWaveFormat> CTestWaveBackend::OpenFormats() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aFormats;
}
