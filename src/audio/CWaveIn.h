#pragma once
// The capture device: records 16-bit PCM from the default input device into 32 buffers of
// 8192 bytes and hands each filled buffer to OnData on a thread of its own. A base class: it owns
// the device, the buffers and the thread and knows nothing of what the audio is for.
//
// Thread rules:
// - Open and Start are called from one thread (the GUI thread in the program).
// - Stop may be called from any thread, also from within OnData on the capture thread.
// - OnOpen, OnData and OnClose run on the capture thread (waveInThread).
// - A class that overrides a notification calls Shutdown() in its own destructor, so that the
//   capture thread has ended before the derived part is gone.
//
// The close request carries the device that was stopped, so an Open that follows a Stop at once
// keeps its new device; and Open waits until the capture thread has handed every buffer of the
// previous device to OnData and closed it, so a buffer is never in two devices' hands, nor
// queued again while OnData still reads it.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "MessageQueue.h"
#include "WaveAudio.h"

constexpr uint32_t WM_WAVEIN_CLOSE = WM_APP + 1;  // wParam: the device to close

class CWaveIn {
public:
    static constexpr int BUFFER_COUNT = 32;
    static constexpr int BUFFER_BYTES = 8192;

    // Prepares the buffers and starts the capture thread; opens no device.
    explicit CWaveIn(IWaveBackend& backend = DefaultWaveBackend());
    virtual ~CWaveIn();
    CWaveIn(const CWaveIn&) = delete;
    CWaveIn& operator=(const CWaveIn&) = delete;

    // Stops any open device, then opens the default input device with the format; nBlockBytes
    // (1..8192) is the length of every buffer. Returns 0 or the device's error code.
    int Open(int nChannels, int nSamplesPerSec, int nBitsPerSample, int nBlockBytes);
    // Queues all 32 buffers and starts recording. Returns 0 or the device's error code of the
    // start (the device is then stopped again).
    int Start();
    // Stops recording and has the device closed on the capture thread; always 0.
    int Stop();
    // Stops the device and ends and joins the capture thread. Idempotent.
    void Shutdown();

    const SWaveFormat& Format() const { return m_wfx; }
    bool IsStopping() const { return m_bStopping.load(); }
    bool HasDevice() const;

protected:
    virtual void OnOpen(IWaveDevice* hWaveIn);
    // pHdr's buffer holds pHdr->nBytesRecorded bytes (0 for many buffers a stop returns). The
    // buffer is queued again as soon as OnData returns: finish with it before returning.
    virtual void OnData(IWaveDevice* hWaveIn, const SWaveHdr& hdr);
    virtual void OnClose(IWaveDevice* hWaveIn);

private:
    void waveInThread();
    void HandleData(IWaveDevice* hDev, SWaveHdr* pHdr);
    void HandleClose(IWaveDevice* hDev);
    void WaitForPendingCloses();

    CMessageQueue m_queue;  // the capture thread's queue: notifications, close requests
    IWaveBackend& m_backend;
    mutable std::mutex m_lockDevice;       // m_hWaveIn, and the re-queueing of buffers against Stop
    IWaveDevice* m_hWaveIn = nullptr;      // the open device, null when none
    SWaveFormat m_wfx;                     // written by Open only
    std::atomic<bool> m_bStopping{false};  // set by Stop: returned buffers are not queued again
    SWaveHdr m_aHdr[BUFFER_COUNT];
    std::unique_ptr<char[]> m_pBuffers;  // 32 x 8192 bytes

    std::condition_variable m_cvClosed;
    int m_nPendingCloses = 0;  // close requests posted and not yet handled (m_lockDevice)

    std::thread m_thread;
    std::thread::id m_idThread;
};
