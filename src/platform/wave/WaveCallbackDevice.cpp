/*
 * Plays audio through a backend stream that calls Render on its own audio thread once per period,
 * so the device takes no buffers and fills each period from the current pull source, padding with
 * silence. OpenCallbackWaveDevice builds the device; Launch starts a notifier thread and then the
 * stream, and only a successful start posts the open notice. Render touches only atomics and a
 * spin flag it shares with SetPullSource, counting periods, frames and troubles. The notifier
 * wakes on a semaphore that Render posts and turns new trouble counts into log lines. Close stops
 * the stream before the notifier, then logs what is left, posts the close notice and deletes the
 * device.
 */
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
#include "ThreadPriority.h"

namespace {

// Render stores m_fAudioEnd on the audio thread and PendingFrames reads it on other threads; a
// lock-free atomic keeps that store from ever blocking.
static_assert(std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

class CCallbackDevice final : public CCallbackWaveDevice {
public:
    CCallbackDevice(const SWaveFormat& wfx, CMessageQueue* pQueue,
                    std::unique_ptr<ICallbackStream> pStream);

    int Launch();
    void Discard();

    // Playback takes its frames from the pull source only: no buffer is ever handed over.
    int Prepare(SWaveHdr*) override { return WAVE_ERR_NOTSUPPORTED; }
    int Unprepare(SWaveHdr*) override { return WAVE_ERR_NOTSUPPORTED; }
    int Add(SWaveHdr*) override { return WAVE_ERR_NOTSUPPORTED; }
    // There is nothing to do here: the stream already runs from Launch until Close, so start and
    // reset leave it alone.
    int Start() override { return WAVE_OK; }
    int Reset() override { return WAVE_OK; }
    int Close() override;
    int64_t PendingFrames() const override;
    int GetStats(SWavePlayoutStats& stats) const override;
    int SetPullSource(IWavePullSource* pSource) override;
    void Render(int16_t* pOut, int nFrames, const SRenderTime& time) override;

private:
    // Private: a device ends only by deleting itself in Close or Discard, and the semaphore made
    // in the constructor is destroyed here.
    ~CCallbackDevice() override { sem_destroy(&m_semDone); }

    void TakeFeed();
    void GiveFeed() { m_bFeedBusy.store(false, std::memory_order_release); }
    void NotifierRun();
    void StopNotifier();
    void LogNewTroubles();
    void LogSummary();

    const SWaveFormat m_wfx;
    CMessageQueue* const m_pQueue;
    const std::unique_ptr<ICallbackStream> m_pStream;

    // Serialises SetPullSource calls, so only one owner thread at a time spins in TakeFeed.
    std::mutex m_lock;  // the owner's calls; never the callback

    // Whoever holds the feed (the callback, or a change of source for a moment) owns the fields
    // below it.
    std::atomic<bool> m_bFeedBusy{false};
    bool m_bFlowing = false;  // the last period ended with audio
    IWavePullSource* m_pPull = nullptr;

    std::atomic<double> m_fAudioEnd{0};  // stream time when the last audio handed over ends

    std::atomic<uint64_t> m_nPeriods{0};
    std::atomic<uint64_t> m_nAudioFrames{0};
    std::atomic<uint64_t> m_nSilentFrames{0};
    // Counts periods that came up short after a full one, or that had some audio but not enough; a
    // silent period after silence does not count.
    std::atomic<uint32_t> m_nRunDry{0};
    std::atomic<uint32_t> m_nUnderflows{0};
    std::atomic<uint32_t> m_nOverflows{0};

    sem_t m_semDone;  // posted by the callback when a trouble was counted
    std::atomic<bool> m_bQuit{false};
    std::thread m_notifier;
    // Notifier thread only.
    uint32_t m_nUnderflowsLogged = 0;
    // Together with m_nUnderflowsLogged, this holds how many counted troubles have reached their
    // repeat logs; LogNewTroubles catches them up to the atomic counts.
    uint32_t m_nOverflowsLogged = 0;
    CRepeatLog m_logUnderflow{"waveOut: the device ran out of data (%d in all)"};
    CRepeatLog m_logOverflow{"waveOut: the device overflowed (%d in all)"};
};

CCallbackDevice::CCallbackDevice(const SWaveFormat& wfx, CMessageQueue* pQueue,
                                 std::unique_ptr<ICallbackStream> pStream)
    : m_wfx(wfx), m_pQueue(pQueue), m_pStream(std::move(pStream)) {
    // The semaphore starts at zero, so the notifier sleeps until Render or StopNotifier posts it.
    sem_init(&m_semDone, 0, 0);
}

int CCallbackDevice::Launch() {
    // The notifier starts before the stream, so Discard always has a thread to join after a failed
    // start.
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

void CCallbackDevice::TakeFeed() {
    // This spins on the same flag Render tries. Exchange returns the previous value, so the loop
    // ends only when this call is the one that flipped it from false to true.
    while (m_bFeedBusy.exchange(true, std::memory_order_acquire)) {
        std::this_thread::yield();  // the callback holds it for a few microseconds at most
    }
}

int CCallbackDevice::SetPullSource(IWavePullSource* pSource) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Render holds the flag for the whole of Pull, so it cannot be inside the old source while the
    // pointer changes; the first period after GiveFeed uses the new source.
    TakeFeed();
    m_pPull = pSource;
    GiveFeed();
    return WAVE_OK;
}

int CCallbackDevice::Close() {
    // The stream is stopped first. Once Stop returns no Render runs, so the counters are final for
    // the logging below and nothing touches the device after delete.
    m_pStream->Stop();
    StopNotifier();
    // The notifier may have exited before logging the last counts; this call catches them up on
    // the closing thread.
    LogNewTroubles();
    LogSummary();
    m_pQueue->Post(MM_WOM_CLOSE, reinterpret_cast<uintptr_t>(static_cast<IWaveDevice*>(this)), 0);
    delete this;
    return WAVE_OK;
}

int64_t CCallbackDevice::PendingFrames() const {
    // Frames still to be heard are the end of the last audio minus the stream clock. For example,
    // an end of 10.01 s and a clock of 10.00 s at 48000 Hz give 480; once the audio has played the
    // result is 0.
    const double fAhead = m_fAudioEnd.load() - m_pStream->Now();
    return fAhead > 0 ? std::llround(fAhead * m_wfx.nSamplesPerSec) : 0;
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

void CCallbackDevice::Render(int16_t* pOut, int nFrames, const SRenderTime& time) {
    m_nPeriods.fetch_add(1, std::memory_order_relaxed);
    if (time.bUnderflow) {
        m_nUnderflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (time.bOverflow) {
        m_nOverflows.fetch_add(1, std::memory_order_relaxed);
    }
    int nGot = 0;
    // Busy only while the source is being changed: this period is silence then.
    if (!m_bFeedBusy.exchange(true, std::memory_order_acquire)) {
        if (m_pPull != nullptr) {
            const int nPulled = m_pPull->Pull(pOut, nFrames);
            // The source's answer is clamped to 0..nFrames: a negative count means nothing was
            // pulled, and more than was asked is cut to nFrames.
            nGot = nPulled > 0 ? (nPulled < nFrames ? nPulled : nFrames) : 0;
        }
        // A period runs dry when audio stops mid-flow or comes up short. For example, 100 of 240
        // frames after a full period counts; a silent period after silence does not.
        if (nGot < nFrames && (m_bFlowing || nGot > 0)) {
            m_nRunDry.fetch_add(1, std::memory_order_relaxed);
        }
        // Only a full period keeps the flow going, so the next short period counts as running dry.
        m_bFlowing = nGot == nFrames;
        GiveFeed();
    }
    if (nGot < nFrames) {
        // Frames nGot..nFrames are silenced as bytes, nBlockAlign each; when the feed was busy
        // this fills the whole period.
        std::memset(reinterpret_cast<char*>(pOut) + static_cast<size_t>(nGot) * m_wfx.nBlockAlign,
                    0, static_cast<size_t>(nFrames - nGot) * m_wfx.nBlockAlign);
        m_nSilentFrames.fetch_add(static_cast<uint64_t>(nFrames - nGot), std::memory_order_relaxed);
    }
    if (nGot > 0) {
        m_nAudioFrames.fetch_add(static_cast<uint64_t>(nGot), std::memory_order_relaxed);
        // The audio ends nGot frames after this period's DAC time. For example, fDac 10.0 s plus
        // 480 frames at 48000 Hz gives 10.01 s. Silent periods leave the value as it is.
        m_fAudioEnd.store(time.fDac + static_cast<double>(nGot) / m_wfx.nSamplesPerSec,
                          std::memory_order_relaxed);
    }
    // The notifier sleeps until there is something to post or to log.
    if (time.bUnderflow || time.bOverflow) {
        sem_post(&m_semDone);
    }
}

void CCallbackDevice::NotifierRun() {
    NameThisThread("wave notify");
    // The quit flag is checked only after a wake-up, which is why StopNotifier also posts the
    // semaphore.
    while (!m_bQuit.load()) {
        // A wait cut short by a signal is retried. A single wake-up then logs every count that has
        // grown, even if several periods posted.
        while (sem_wait(&m_semDone) != 0 && errno == EINTR) {
        }
        LogNewTroubles();
    }
}

void CCallbackDevice::StopNotifier() {
    // Quit is stored before the post, so the woken notifier sees it after one last LogNewTroubles.
    m_bQuit.store(true);
    sem_post(&m_semDone);
    m_notifier.join();
}

// Each new underflow or overflow counts in its repeat log: the first is logged at once, later
// ones at most once a minute as a summary.
void CCallbackDevice::LogNewTroubles() {
    // This logs every count from the last one logged up to the current total. For example, logged
    // 2 and total 5 gives calls with 3, 4 and 5.
    for (const uint32_t nAll = m_nUnderflows.load(); m_nUnderflowsLogged < nAll;) {
        m_logUnderflow.Log(static_cast<int>(++m_nUnderflowsLogged));
    }
    for (const uint32_t nAll = m_nOverflows.load(); m_nOverflowsLogged < nAll;) {
        m_logOverflow.Log(static_cast<int>(++m_nOverflowsLogged));
    }
}

void CCallbackDevice::LogSummary() {
    SWavePlayoutStats stats;
    // Milliseconds are frames times 1000 over the rate; for example, 96000 audio frames at 48000
    // Hz print as 2000 ms.
    GetStats(stats);
    const uint32_t nRate = m_wfx.nSamplesPerSec;
    DebugLog("waveOut closed: %d ms audio, %d ms silence, %d run-dry, %d underflows",
             static_cast<int>(stats.nAudioFrames * 1000 / nRate),
             static_cast<int>(stats.nSilentFrames * 1000 / nRate), static_cast<int>(stats.nRunDry),
             static_cast<int>(stats.nUnderflows));
}

}  // namespace

// *ppDevice stays null on failure. The open notice goes out only after the stream has started, and
// a device that failed to start is torn down by Discard without posting anything.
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
