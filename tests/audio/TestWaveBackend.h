#pragma once
// A waveform-audio backend for tests: its devices hold every buffer added to them until the test
// returns it (ReturnOldest) or a reset/close returns them all, and can fail any call with a chosen
// code. Every call is recorded, so tests can check the order of events and that nothing touches a
// device after its close. Devices are kept (not deleted) until the backend goes, so a late call
// is counted rather than undefined.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WaveAudio.h"

class CTestWaveDevice : public IWaveDevice {
public:
    CTestWaveDevice(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue);
    ~CTestWaveDevice() override = default;

    int Prepare(SWaveHdr* pHdr) override;
    int Unprepare(SWaveHdr* pHdr) override;
    int Add(SWaveHdr* pHdr) override;
    int Start() override;
    int Reset() override;
    int Close() override;

    // Returns the oldest held buffer as finished; a capture buffer gets nBytes of bFill.
    // False when nothing is held.
    bool ReturnOldest(uint32_t nBytes = 0, uint8_t bFill = 0);

    // Failure codes for later calls (0: succeed).
    void FailPrepare(int nCode) {
        Locked([&] { m_nFailPrepare = nCode; });
    }
    void FailAdd(int nCode) {
        Locked([&] { m_nFailAdd = nCode; });
    }
    void FailStart(int nCode) {
        Locked([&] { m_nFailStart = nCode; });
    }
    // What PendingFrames reports (-1, the default: the device cannot tell). 0 plays like a
    // device that is not paced: everything added counts as played at once.
    void ReportPendingFrames(int64_t nFrames) {
        Locked([&] { m_nPendingFrames = nFrames; });
    }
    int64_t PendingFrames() const override;
    // Playback: records "pull source" (or "no pull source"); PullFrames uses the source.
    int SetPullSource(IWavePullSource* pSource) override;
    // Plays like one audio callback: nFrames from the pull source (0 when there is none), under
    // the device's lock, so that SetPullSource waits for a pull in progress.
    int PullFrames(int16_t* pOut, int nFrames);

    size_t Held() const;
    std::vector<SWaveHdr*> HeldHeaders() const;
    std::vector<std::string> Events() const;   // "add", "unprepare", "reset", "close", ...
    int AddCount(const SWaveHdr* pHdr) const;  // successful adds of that header
    int Starts() const;
    bool IsClosed() const;
    int CallsAfterClose() const;
    const SWaveFormat& Format() const { return m_wfx; }

private:
    template <typename F>
    void Locked(F f) {
        std::lock_guard<std::mutex> guard(m_lock);
        f();
    }
    bool CheckOpenLocked();
    void ReturnAllLocked();

    const EWaveDir m_eDir;
    const SWaveFormat m_wfx;
    CMessageQueue* const m_pQueue;
    mutable std::mutex m_lock;
    std::deque<SWaveHdr*> m_aHeld;
    std::vector<std::string> m_aEvents;
    std::map<const SWaveHdr*, int> m_aAdds;
    int m_nFailPrepare = 0;
    int m_nFailAdd = 0;
    int m_nFailStart = 0;
    int64_t m_nPendingFrames = -1;
    IWavePullSource* m_pPull = nullptr;
    int m_nStarts = 0;
    bool m_bClosed = false;
    int m_nCallsAfterClose = 0;
};

class CTestWaveBackend : public IWaveBackend {
public:
    const char* Name() const override { return "test"; }
    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override;

    // The code the next opens fail with (0: succeed).
    void FailOpen(int nCode);
    // Failure codes that every new device starts with.
    void FailNewDevices(int nPrepare, int nAdd, int nStart);

    size_t DeviceCount() const;
    CTestWaveDevice& Device(size_t i) const;
    CTestWaveDevice& Last() const { return Device(DeviceCount() - 1); }
    std::vector<SWaveFormat> OpenFormats() const;  // every open asked for, failed ones too

private:
    mutable std::mutex m_lock;
    int m_nFailOpen = 0;
    int m_nFailPrepare = 0, m_nFailAdd = 0, m_nFailStart = 0;
    std::vector<std::unique_ptr<CTestWaveDevice>> m_aDevices;
    std::vector<SWaveFormat> m_aFormats;
};

// Waits (up to a generous time-out) until pred() holds; returns its last value.
template <typename P>
bool WaitFor(P pred, int nTimeoutMs = 10000);

#include <chrono>
#include <thread>

template <typename P>
bool WaitFor(P pred, int nTimeoutMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
