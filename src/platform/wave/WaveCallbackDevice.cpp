#include "WaveCallbackDevice.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "DebugLog.h"
#include "MessageQueue.h"
#include "RepeatLog.h"
#include "SpscRing.h"
#include "ThreadPriority.h"

namespace {

// Buffers a device holds at most (queued and finished but not yet posted). The one owner in the
// program keeps at most 9 queued.
constexpr size_t RING_SIZE = 64;

static_assert(std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

class CCallbackDevice final : public CCallbackWaveDevice {
public:
    CCallbackDevice(const SWaveFormat& wfx, CMessageQueue* pQueue,
                    std::unique_ptr<ICallbackStream> pStream);

    int Launch();
    void Discard();

    int Prepare(SWaveHdr* pHdr) override;
    int Unprepare(SWaveHdr* pHdr) override;
    int Add(SWaveHdr* pHdr) override;
    int Start() override { return WAVE_OK; }
    int Reset() override;
    int Close() override;
    int64_t PendingFrames() const override;
    int GetStats(SWavePlayoutStats& stats) const override;
    int SetPullSource(IWavePullSource* pSource) override;
    void Render(int16_t* pOut, int nFrames, const SRenderTime& time) override;

private:
    ~CCallbackDevice() override { sem_destroy(&m_semDone); }

    int TakeQueued(int16_t* pOut, int nFrames, bool& bFinished);
    void TakeFeed();
    void GiveFeed() { m_bFeedBusy.store(false, std::memory_order_release); }
    void PostDoneLocked();
    void ReturnAllLocked();
    void FinishLocked(SWaveHdr* pHdr);
    void NotifierRun();
    void StopNotifier();
    void LogNewTroubles();
    void LogSummary();

    const SWaveFormat m_wfx;
    CMessageQueue* const m_pQueue;
    const std::unique_ptr<ICallbackStream> m_pStream;

    // The owner's calls, the notifier and the consumer end of m_ringDone; never the callback.
    std::mutex m_lock;
    int m_nHeld = 0;  // buffers added and not yet posted back (m_lock)

    // Whoever holds the feed (the callback, or a reset for a moment) is the consumer of
    // m_ringQueued and the producer of m_ringDone, and owns the fields below it.
    std::atomic<bool> m_bFeedBusy{false};
    CSpscRing<SWaveHdr, RING_SIZE> m_ringQueued;
    CSpscRing<SWaveHdr, RING_SIZE> m_ringDone;
    SWaveHdr* m_pCurrent = nullptr;  // the buffer being played
    uint32_t m_nCurrentFrame = 0;    // its next frame
    bool m_bFlowing = false;         // the last period ended with audio
    IWavePullSource* m_pPull = nullptr;

    std::atomic<int64_t> m_nQueuedFrames{0};  // added and not yet handed to the device
    std::atomic<double> m_fAudioEnd{0};       // stream time when the last audio handed over ends

    std::atomic<uint64_t> m_nPeriods{0};
    std::atomic<uint64_t> m_nAudioFrames{0};
    std::atomic<uint64_t> m_nSilentFrames{0};
    std::atomic<uint32_t> m_nRunDry{0};
    std::atomic<uint32_t> m_nUnderflows{0};
    std::atomic<uint32_t> m_nOverflows{0};

    sem_t m_semDone;  // posted by the callback when a buffer finished or a trouble was counted
    std::atomic<bool> m_bQuit{false};
    std::thread m_notifier;
    // Notifier thread only.
    uint32_t m_nUnderflowsLogged = 0;
    uint32_t m_nOverflowsLogged = 0;
    CRepeatLog m_logUnderflow{"waveOut: the device ran out of data (%d in all)"};
    CRepeatLog m_logOverflow{"waveOut: the device overflowed (%d in all)"};
    CRepeatLog m_logNotify{"waveOut: owner queue full, notification %d lost"};
};

CCallbackDevice::CCallbackDevice(const SWaveFormat& wfx, CMessageQueue* pQueue,
                                 std::unique_ptr<ICallbackStream> pStream)
    : m_wfx(wfx), m_pQueue(pQueue), m_pStream(std::move(pStream)) {
    sem_init(&m_semDone, 0, 0);
}

int CCallbackDevice::Launch() {
    m_notifier = std::thread([this] { NotifierRun(); });
    int64_t nFirstNs = 0;
    const int r = m_pStream->Start(*this, nFirstNs);
    if (r != WAVE_OK) {
        DebugLog("waveOut: the stream did not start (%d)", r);
        return r;
    }
    DebugLog("waveOut first sample at CLOCK_MONOTONIC %d.%09d s",
             static_cast<int>(nFirstNs / 1000000000LL), static_cast<int>(nFirstNs % 1000000000LL));
    return WAVE_OK;
}

// A device whose stream never started: nothing was queued, nothing was posted.
void CCallbackDevice::Discard() {
    StopNotifier();
    delete this;
}

int CCallbackDevice::Prepare(SWaveHdr* pHdr) {
    std::lock_guard<std::mutex> guard(m_lock);
    return PrepareWaveHdr(pHdr);
}

int CCallbackDevice::Unprepare(SWaveHdr* pHdr) {
    std::lock_guard<std::mutex> guard(m_lock);
    return UnprepareWaveHdr(pHdr);
}

int CCallbackDevice::Add(SWaveHdr* pHdr) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (const int e = CheckWaveHdrAddable(pHdr); e != WAVE_OK) {
        return e;
    }
    if (m_nHeld >= static_cast<int>(RING_SIZE)) {
        return WAVE_ERR_NOMEM;
    }
    pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_DONE) | WAVE_HDR_INQUEUE;
    pHdr->pNext = nullptr;
    ++m_nHeld;
    m_nQueuedFrames.fetch_add(pHdr->nBufferLength / m_wfx.nBlockAlign);
    m_ringQueued.Push(pHdr);  // cannot fail: fewer than RING_SIZE are held
    return WAVE_OK;
}

void CCallbackDevice::TakeFeed() {
    while (m_bFeedBusy.exchange(true, std::memory_order_acquire)) {
        std::this_thread::yield();  // the callback holds it for a few microseconds at most
    }
}

void CCallbackDevice::FinishLocked(SWaveHdr* pHdr) {
    pHdr->nFlags = (pHdr->nFlags & ~WAVE_HDR_INQUEUE) | WAVE_HDR_DONE;
    pHdr->pNext = nullptr;
    --m_nHeld;
    if (!m_pQueue->Post(MM_WOM_DONE, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)),
                        reinterpret_cast<intptr_t>(pHdr))) {
        m_logNotify.Log(static_cast<int>(MM_WOM_DONE));
    }
}

void CCallbackDevice::PostDoneLocked() {
    while (SWaveHdr* p = m_ringDone.Pop()) {
        FinishLocked(p);
    }
}

// Takes every buffer from the callback and posts them all, finished ones first, so the order
// of the notifications is the order the buffers were queued.
void CCallbackDevice::ReturnAllLocked() {
    SWaveHdr* apTaken[RING_SIZE + 1];
    size_t nTaken = 0;
    TakeFeed();
    if (m_pCurrent != nullptr) {
        apTaken[nTaken++] = m_pCurrent;
        m_pCurrent = nullptr;
        m_nCurrentFrame = 0;
    }
    while (SWaveHdr* p = m_ringQueued.Pop()) {
        apTaken[nTaken++] = p;
    }
    m_nQueuedFrames.store(0);
    m_bFlowing = false;
    PostDoneLocked();  // the done ring's producer is paused as well: nothing can slip in between
    GiveFeed();
    for (size_t i = 0; i < nTaken; ++i) {
        FinishLocked(apTaken[i]);
    }
}

int CCallbackDevice::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    ReturnAllLocked();
    return WAVE_OK;
}

int CCallbackDevice::SetPullSource(IWavePullSource* pSource) {
    std::lock_guard<std::mutex> guard(m_lock);
    TakeFeed();
    m_pPull = pSource;
    GiveFeed();
    return WAVE_OK;
}

int CCallbackDevice::Close() {
    m_pStream->Stop();
    StopNotifier();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ReturnAllLocked();
    }
    LogNewTroubles();
    LogSummary();
    m_pQueue->Post(MM_WOM_CLOSE, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)), 0);
    delete this;
    return WAVE_OK;
}

int64_t CCallbackDevice::PendingFrames() const {
    const int64_t nQueued = m_nQueuedFrames.load();
    const double fAhead = m_fAudioEnd.load() - m_pStream->Now();
    const int64_t nInDevice = fAhead > 0 ? std::llround(fAhead * m_wfx.nSamplesPerSec) : 0;
    return (nQueued > 0 ? nQueued : 0) + nInDevice;
}

int CCallbackDevice::GetStats(SWavePlayoutStats& stats) const {
    stats.nPeriods = m_nPeriods.load();
    stats.nAudioFrames = m_nAudioFrames.load();
    stats.nSilentFrames = m_nSilentFrames.load();
    stats.nRunDry = m_nRunDry.load();
    stats.nUnderflows = m_nUnderflows.load();
    stats.nOverflows = m_nOverflows.load();
    stats.nLatencyUs = m_pStream->LatencyUs();
    return WAVE_OK;
}

int CCallbackDevice::TakeQueued(int16_t* pOut, int nFrames, bool& bFinished) {
    const uint32_t nAlign = m_wfx.nBlockAlign;
    int nGot = 0;
    while (nGot < nFrames) {
        if (m_pCurrent == nullptr) {
            m_pCurrent = m_ringQueued.Pop();
            m_nCurrentFrame = 0;
            if (m_pCurrent == nullptr) {
                break;
            }
        }
        const uint32_t nLeft = m_pCurrent->nBufferLength / nAlign - m_nCurrentFrame;
        const int nTake = nLeft < static_cast<uint32_t>(nFrames - nGot) ? static_cast<int>(nLeft)
                                                                        : nFrames - nGot;
        std::memcpy(reinterpret_cast<char*>(pOut) + static_cast<size_t>(nGot) * nAlign,
                    m_pCurrent->pData + static_cast<size_t>(m_nCurrentFrame) * nAlign,
                    static_cast<size_t>(nTake) * nAlign);
        nGot += nTake;
        m_nCurrentFrame += static_cast<uint32_t>(nTake);
        m_nQueuedFrames.fetch_sub(nTake, std::memory_order_relaxed);
        if (static_cast<uint32_t>(nTake) == nLeft) {
            m_ringDone.Push(m_pCurrent);  // cannot fail: fewer than RING_SIZE are held
            m_pCurrent = nullptr;
            bFinished = true;
        }
    }
    return nGot;
}

void CCallbackDevice::Render(int16_t* pOut, int nFrames, const SRenderTime& time) {
    m_nPeriods.fetch_add(1, std::memory_order_relaxed);
    if (time.bUnderflow) {
        m_nUnderflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (time.bOverflow) {
        m_nOverflows.fetch_add(1, std::memory_order_relaxed);
    }
    int nGot = 0;
    bool bFinished = false;
    // Busy only while a reset takes the queue back: this period is silence then.
    if (!m_bFeedBusy.exchange(true, std::memory_order_acquire)) {
        nGot = TakeQueued(pOut, nFrames, bFinished);
        if (nGot < nFrames && m_pPull != nullptr) {
            const int nPulled =
                m_pPull->Pull(pOut + static_cast<size_t>(nGot) * m_wfx.nChannels, nFrames - nGot);
            nGot += nPulled > 0 ? (nPulled < nFrames - nGot ? nPulled : nFrames - nGot) : 0;
        }
        if (nGot < nFrames && (m_bFlowing || nGot > 0)) {
            m_nRunDry.fetch_add(1, std::memory_order_relaxed);
        }
        m_bFlowing = nGot == nFrames;
        GiveFeed();
    }
    if (nGot < nFrames) {
        std::memset(reinterpret_cast<char*>(pOut) + static_cast<size_t>(nGot) * m_wfx.nBlockAlign,
                    0, static_cast<size_t>(nFrames - nGot) * m_wfx.nBlockAlign);
        m_nSilentFrames.fetch_add(static_cast<uint64_t>(nFrames - nGot), std::memory_order_relaxed);
    }
    if (nGot > 0) {
        m_nAudioFrames.fetch_add(static_cast<uint64_t>(nGot), std::memory_order_relaxed);
        m_fAudioEnd.store(time.fDac + static_cast<double>(nGot) / m_wfx.nSamplesPerSec,
                          std::memory_order_relaxed);
    }
    // The notifier sleeps until there is something to post or to log.
    if (bFinished || time.bUnderflow || time.bOverflow) {
        sem_post(&m_semDone);
    }
}

void CCallbackDevice::NotifierRun() {
    NameThisThread("wave notify");
    while (!m_bQuit.load()) {
        while (sem_wait(&m_semDone) != 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            PostDoneLocked();
        }
        LogNewTroubles();
    }
}

void CCallbackDevice::StopNotifier() {
    m_bQuit.store(true);
    sem_post(&m_semDone);
    m_notifier.join();
}

// Each new underflow or overflow counts in its repeat log: the first is logged at once, later
// ones at most once a minute as a summary.
void CCallbackDevice::LogNewTroubles() {
    for (const uint32_t nAll = m_nUnderflows.load(); m_nUnderflowsLogged < nAll;) {
        m_logUnderflow.Log(static_cast<int>(++m_nUnderflowsLogged));
    }
    for (const uint32_t nAll = m_nOverflows.load(); m_nOverflowsLogged < nAll;) {
        m_logOverflow.Log(static_cast<int>(++m_nOverflowsLogged));
    }
}

void CCallbackDevice::LogSummary() {
    SWavePlayoutStats stats;
    GetStats(stats);
    const uint32_t nRate = m_wfx.nSamplesPerSec;
    DebugLog("waveOut closed: %d ms audio, %d ms silence, %d run-dry, %d underflows",
             static_cast<int>(stats.nAudioFrames * 1000 / nRate),
             static_cast<int>(stats.nSilentFrames * 1000 / nRate), static_cast<int>(stats.nRunDry),
             static_cast<int>(stats.nUnderflows));
}

}  // namespace

int OpenCallbackWaveDevice(const SWaveFormat& wfx, CMessageQueue* pQueue,
                           std::unique_ptr<ICallbackStream> pStream, IWaveDevice** ppDevice) {
    *ppDevice = nullptr;
    auto* pDevice = new CCallbackDevice(wfx, pQueue, std::move(pStream));
    if (const int r = pDevice->Launch(); r != WAVE_OK) {
        pDevice->Discard();
        return r;
    }
    *ppDevice = pDevice;
    pQueue->Post(MM_WOM_OPEN, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(pDevice)), 0);
    return WAVE_OK;
}
