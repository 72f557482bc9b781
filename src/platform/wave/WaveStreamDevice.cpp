/*
 * Runs one device thread per device over a stream whose Read and Write are called only from that
 * thread. Capture buffers queued with Add are filled by Read in steps of about 12.5 ms and handed
 * back with MM_WIM_DATA. Playback takes no buffers; instead it writes one pull-source step at a
 * time, or idle silence when no source is set. Owner calls and the thread share the queue, flags
 * and current source under m_lock and its condition variable. Reset and Close raise m_bAbort to
 * cut a running transfer short, and SetPullSource waits on m_pPulling so that the old source is
 * out of use when it returns.
 */
#include "WaveStreamDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DebugLog.h"
#include "MessageQueue.h"
#include "RepeatLog.h"
#include "ThreadPriority.h"

namespace {

class CStreamWaveDevice final : public IWaveDevice {
public:
    CStreamWaveDevice(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                      std::unique_ptr<IPcmStream> pStream);

    void Launch();

    int Prepare(SWaveHdr* pHdr) override;
    int Unprepare(SWaveHdr* pHdr) override;
    int Add(SWaveHdr* pHdr) override;
    int Start() override;
    int Reset() override;
    int Close() override;
    int64_t PendingFrames() const override;
    int SetPullSource(IWavePullSource* pSource) override;

private:
    ~CStreamWaveDevice() override = default;

    void Run();
    bool Transfer(SWaveHdr& hdr);  // false when a reset or close cut it short
    bool EnsureStreamRunning();
    void StopStream();
    void FillIdle();
    void PullStep(IWavePullSource* pSource);
    void PaceFailure(int nFrames);
    void ReturnAllLocked();
    void FinishLocked(SWaveHdr* pHdr);
    void Notify(uint32_t nMsg, SWaveHdr* pHdr);

    const EWaveDir m_eDir;
    const SWaveFormat m_wfx;
    CMessageQueue* const m_pQueue;
    const std::unique_ptr<IPcmStream> m_pStream;
    const int
        m_nStepFrames;  // frames per transfer step, about 12.5 ms: one wake-up per voice block

    std::mutex m_lock;
    std::condition_variable m_cv;
    SWaveHdr* m_pHead = nullptr;  // queued buffers, linked through pNext
    SWaveHdr* m_pTail = nullptr;
    SWaveHdr* m_pCurrent = nullptr;  // the head buffer while the thread transfers it
    bool m_bRecording = false;       // capture started and not reset since
    bool m_bRestartStream = false;   // capture: a reset asks for a fresh stream start
    bool m_bQuit = false;
    IWavePullSource* m_pPull = nullptr;     // playback: where every frame played comes from
    IWavePullSource* m_pPulling = nullptr;  // the source the device thread is pulling now
    std::atomic<bool> m_bAbort{false};      // the transfer in progress must stop now

    // Device thread only.
    bool m_bStreamRunning = false;
    std::vector<char> m_aSilence;
    std::vector<int16_t> m_anPulled;  // one pull step of frames, allocated once
    int m_nPullFrames = 0;
    CRepeatLog m_logStream{"wave device: stream transfer failed (%d)"};
    CRepeatLog m_logStart{"wave device: stream start failed (%d)"};
    CRepeatLog m_logNotify{"wave device: owner queue full, notification %d lost"};

    std::thread m_thread;
};

// The step is an eightieth of a second, at least 32 frames: 48000 Hz gives 600, while 2000 Hz
// would give 25 and becomes 32.
CStreamWaveDevice::CStreamWaveDevice(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                                     std::unique_ptr<IPcmStream> pStream)
    : m_eDir(eDir),
      m_wfx(wfx),
      m_pQueue(pQueue),
      m_pStream(std::move(pStream)),
      m_nStepFrames(static_cast<int>(wfx.nSamplesPerSec / 80 > 32 ? wfx.nSamplesPerSec / 80 : 32)) {
    const int nIdle = m_pStream->IdleFillFrames();
    // This is the silence for one idle write. A stream with no idle fill gets an empty buffer, and
    // Run then waits instead of filling.
    m_aSilence.assign(static_cast<size_t>(nIdle > 0 ? nIdle : 0) * wfx.nBlockAlign, 0);
    // Pulled audio goes out in the idle step when the stream has one (a block that becomes
    // ready starts within it), else in 2 ms steps.
    const int nPullFrames = nIdle > 0 ? nIdle : static_cast<int>(wfx.nSamplesPerSec / 500 + 1);
    // At 48000 Hz without idle fill this is 48000/500+1 = 97 frames.
    m_nPullFrames = nPullFrames;
    // Sized in samples (frames times channels, with at least one channel) and reused for every
    // pull step, so the thread does not allocate.
    m_anPulled.assign(static_cast<size_t>(nPullFrames) * (wfx.nChannels > 0 ? wfx.nChannels : 1),
                      0);
}

void CStreamWaveDevice::Launch() {
    m_thread = std::thread([this] { Run(); });
}

void CStreamWaveDevice::Notify(uint32_t nMsg, SWaveHdr* pHdr) {
    // Post fails when the owner's queue is full; the lost message is counted in a repeat log, not
    // retried.
    if (!m_pQueue->Post(nMsg, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)),
                        reinterpret_cast<intptr_t>(pHdr))) {
        m_logNotify.Log(static_cast<int>(nMsg));
    }
}

// Playback takes its frames from the pull source only: no buffer is ever handed over.
int CStreamWaveDevice::Prepare(SWaveHdr* pHdr) {
    if (m_eDir == EWaveDir::Out) {
        return WAVE_ERR_NOTSUPPORTED;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    return PrepareWaveHdr(pHdr);
}

int CStreamWaveDevice::Unprepare(SWaveHdr* pHdr) {
    // Unprepare is allowed in both directions; the header routines run under the same lock as the
    // queue.
    std::lock_guard<std::mutex> guard(m_lock);
    return UnprepareWaveHdr(pHdr);
}

int CStreamWaveDevice::Add(SWaveHdr* pHdr) {
    if (m_eDir == EWaveDir::Out) {
        return WAVE_ERR_NOTSUPPORTED;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (const int e = CheckWaveHdrAddable(pHdr); e != WAVE_OK) {
        return e;
    }
    // The header is marked queued and not done, with its byte count reset, before it joins the
    // tail of the list that the device thread reads from the head.
    pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_DONE) | WAVE_HDR_INQUEUE;
    pHdr->pNext = nullptr;
    pHdr->nBytesRecorded = 0;
    if (m_pTail != nullptr) {
        m_pTail->pNext = pHdr;
    } else {
        m_pHead = pHdr;
    }
    m_pTail = pHdr;
    // Wakes the device thread, which may be waiting for a buffer.
    m_cv.notify_all();
    return WAVE_OK;
}

int CStreamWaveDevice::Start() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Playback needs no start, because Run starts its stream as soon as the thread begins.
    if (m_eDir == EWaveDir::In) {
        m_bRecording = true;
        m_cv.notify_all();
    }
    return WAVE_OK;
}

void CStreamWaveDevice::FinishLocked(SWaveHdr* pHdr) {
    // The caller holds m_lock. The header is always reported with MM_WIM_DATA, since only capture
    // can queue headers.
    pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_INQUEUE) | WAVE_HDR_DONE;
    pHdr->pNext = nullptr;
    Notify(MM_WIM_DATA, pHdr);
}

void CStreamWaveDevice::ReturnAllLocked() {
    SWaveHdr* p = m_pHead;
    // The list is cleared before the buffers are finished, and each next pointer is read before
    // FinishLocked clears it.
    m_pHead = m_pTail = nullptr;
    while (p != nullptr) {
        SWaveHdr* pNext = p->pNext;
        FinishLocked(p);
        p = pNext;
    }
}

int CStreamWaveDevice::Reset() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_eDir == EWaveDir::In) {
        m_bRecording = false;
        // The next transfer stops and restarts the capture stream instead of reading on from the
        // old one.
        m_bRestartStream = true;
    }
    m_bAbort = true;
    m_cv.notify_all();
    // m_bAbort makes a running Transfer stop at its next step; the thread then leaves the cut
    // buffer at the head and clears m_pCurrent.
    m_cv.wait(lock, [this] { return m_pCurrent == nullptr; });
    m_bAbort = false;
    // Returns every queued buffer; a cut one carries the bytes it got so far in nBytesRecorded.
    ReturnAllLocked();
    m_cv.notify_all();
    return WAVE_OK;
}

int CStreamWaveDevice::Close() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bQuit = true;
        m_bAbort = true;
        m_cv.notify_all();
    }
    // After the join only this thread touches the stream, so stopping it here does not race the
    // device thread.
    m_thread.join();
    StopStream();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ReturnAllLocked();
    }
    Notify(m_eDir == EWaveDir::In ? MM_WIM_CLOSE : MM_WOM_CLOSE, nullptr);
    delete this;
    return WAVE_OK;
}

int CStreamWaveDevice::SetPullSource(IWavePullSource* pSource) {
    // Pull steps are int16 samples, so only 16-bit playback takes a source.
    if (m_eDir != EWaveDir::Out || m_wfx.nBitsPerSample != 16) {
        return WAVE_ERR_NOTSUPPORTED;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    IWavePullSource* pOld = m_pPull;
    m_pPull = pSource;  // the device thread takes it at its next step
    m_cv.notify_all();  // an idle device thread may be asleep with nothing to do
    // The step in progress may still use the old source; the next one cannot.
    m_cv.wait(lock, [this, pOld] { return pOld == nullptr || m_pPulling != pOld; });
    return WAVE_OK;
}

// The stream's own buffer is not known here: what it holds counts as played.
int64_t CStreamWaveDevice::PendingFrames() const {
    // Capture answers -1 and playback 0.
    return m_eDir == EWaveDir::In ? -1 : 0;
}

bool CStreamWaveDevice::EnsureStreamRunning() {
    if (m_bStreamRunning) {
        return true;
    }
    int64_t nFirstNs = 0;
    // The stream is started lazily, and again after StopStream; a failure is logged and the caller
    // treats the step as failed.
    const int r = m_pStream->Start(nFirstNs);
    if (r != WAVE_OK) {
        m_logStart.Log(r);
        return false;
    }
    m_bStreamRunning = true;
    DebugLog(m_eDir == EWaveDir::In ? "waveIn first sample at CLOCK_MONOTONIC %d.%09d s"
                                    : "waveOut first sample at CLOCK_MONOTONIC %d.%09d s",
             static_cast<int>(nFirstNs / 1000000000LL), static_cast<int>(nFirstNs % 1000000000LL));
    return true;
}

void CStreamWaveDevice::StopStream() {
    if (m_bStreamRunning) {
        m_pStream->Stop();
        m_bStreamRunning = false;
    }
}

// A failing stream must not turn the device thread into a busy loop: wait as long as the frames
// would have taken.
void CStreamWaveDevice::PaceFailure(int nFrames) {
    // For example, 600 frames at 48000 Hz sleep for 12500 µs.
    std::this_thread::sleep_for(std::chrono::microseconds(
        static_cast<int64_t>(nFrames) * 1000000 / static_cast<int64_t>(m_wfx.nSamplesPerSec)));
}

bool CStreamWaveDevice::Transfer(SWaveHdr& hdr) {
    const uint32_t nAlign = m_wfx.nBlockAlign;
    // Bytes past the last whole frame are not filled.
    const uint32_t nTotalFrames = hdr.nBufferLength / nAlign;
    uint32_t nDoneFrames = 0;
    while (nDoneFrames < nTotalFrames) {
        if (m_bAbort) {
            return false;
        }
        // Steps are at most m_nStepFrames each; for example, 2000 frames go in steps of 600, 600,
        // 600 and 200.
        const int nStep =
            static_cast<int>(nTotalFrames - nDoneFrames < static_cast<uint32_t>(m_nStepFrames)
                                 ? nTotalFrames - nDoneFrames
                                 : static_cast<uint32_t>(m_nStepFrames));
        char* pAt = hdr.pData + static_cast<size_t>(nDoneFrames) * nAlign;
        int r = WAVE_ERR_GENERIC;
        if (EnsureStreamRunning()) {
            r = m_pStream->Read(pAt, nStep);
        }
        // A failed read still counts: the step is zeroed and paced, so the buffer completes with
        // silence instead of stalling.
        if (r != WAVE_OK) {
            m_logStream.Log(r);
            std::memset(pAt, 0, static_cast<size_t>(nStep) * nAlign);
            PaceFailure(nStep);
        }
        nDoneFrames += static_cast<uint32_t>(nStep);
        // The byte count is kept current after each step, so a reset that cuts the transfer
        // returns the frames read so far.
        hdr.nBytesRecorded = nDoneFrames * nAlign;
    }
    return true;
}

void CStreamWaveDevice::FillIdle() {
    // The whole silence buffer is written as one step.
    const int nFrames = static_cast<int>(m_aSilence.size() / m_wfx.nBlockAlign);
    const int r =
        EnsureStreamRunning() ? m_pStream->Write(m_aSilence.data(), nFrames) : WAVE_ERR_GENERIC;
    if (r != WAVE_OK) {
        m_logStream.Log(r);
        PaceFailure(nFrames);
    }
}

void CStreamWaveDevice::PullStep(IWavePullSource* pSource) {
    const int nChannels = m_wfx.nChannels > 0 ? m_wfx.nChannels : 1;
    const int nFrames = m_nPullFrames;
    int nGot = pSource->Pull(m_anPulled.data(), nFrames);
    // The count is clamped to 0..nFrames and the rest zeroed, so the stream always gets full
    // steps. For example, 40 of 97 stereo frames zero samples 80 to 193.
    nGot = nGot < 0 ? 0 : (nGot > nFrames ? nFrames : nGot);
    std::fill(m_anPulled.begin() + nGot * nChannels, m_anPulled.begin() + nFrames * nChannels, 0);
    const int r =
        EnsureStreamRunning() ? m_pStream->Write(m_anPulled.data(), nFrames) : WAVE_ERR_GENERIC;
    if (r != WAVE_OK) {
        m_logStream.Log(r);
        PaceFailure(nFrames);
    }
}

void CStreamWaveDevice::Run() {
    // Output starts its stream at once so it runs from the open; capture starts its stream at the
    // first transfer.
    RaiseThreadPriority();
    NameThisThread(m_eDir == EWaveDir::In ? "wave dev in" : "wave dev out");
    if (m_eDir == EWaveDir::Out) {
        EnsureStreamRunning();
    }
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bQuit) {
        if (m_bAbort) {
            m_cv.wait(lock);  // a reset is taking the queue back; no new transfer until it has
            continue;
        }
        SWaveHdr* pHdr = m_pHead;
        // Playback is always active; capture is active only between Start and Reset.
        const bool bActive = m_eDir == EWaveDir::Out || m_bRecording;
        if (pHdr == nullptr || !bActive) {
            if (m_eDir == EWaveDir::Out && m_pPull != nullptr) {
                // m_pPulling marks the source in use while the lock is released, so SetPullSource
                // can wait for the step to end.
                m_pPulling = m_pPull;
                lock.unlock();
                PullStep(m_pPulling);
                lock.lock();
                m_pPulling = nullptr;
                // Wakes a SetPullSource call that is waiting for the old source to fall out of
                // use.
                m_cv.notify_all();
            } else if (m_eDir == EWaveDir::Out && !m_aSilence.empty()) {
                lock.unlock();
                FillIdle();
                lock.lock();
            } else {
                // Capture with no buffers or while stopped, and playback with neither a source nor
                // idle fill, sleep here until an owner call wakes them.
                m_cv.wait(lock);
            }
            continue;
        }
        m_pCurrent = pHdr;
        const bool bRestart = m_bRestartStream;
        m_bRestartStream = false;
        // The lock is released for the blocking transfer; m_pCurrent tells Reset and Close that a
        // transfer is running.
        lock.unlock();
        if (bRestart) {
            StopStream();
        }
        const bool bFinished = Transfer(*pHdr);
        lock.lock();
        m_pCurrent = nullptr;
        // A buffer is dequeued only when it is complete and still at the head; a cut one stays for
        // Reset or Close to return.
        if (bFinished && m_pHead == pHdr) {
            m_pHead = pHdr->pNext;
            if (m_pHead == nullptr) {
                m_pTail = nullptr;
            }
            FinishLocked(pHdr);
        }
        // Wakes a Reset that is waiting for m_pCurrent to clear.
        m_cv.notify_all();
    }
}

}  // namespace

int OpenStreamWaveDevice(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                         std::unique_ptr<IPcmStream> pStream, IWaveDevice** ppDevice) {
    auto* pDevice = new CStreamWaveDevice(eDir, wfx, pQueue, std::move(pStream));
    *ppDevice = pDevice;
    // The open notice is posted before the thread starts, so it goes out before the thread can
    // post anything; stream start failures show up later in the thread's logs.
    pQueue->Post(eDir == EWaveDir::In ? MM_WIM_OPEN : MM_WOM_OPEN,
                 reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(pDevice)), 0);
    pDevice->Launch();
    return WAVE_OK;
}
