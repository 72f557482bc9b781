#pragma once
// The playback device: plays blocks of 16-bit PCM through the default output device, which it
// opens at construction and keeps open for its whole life.
//
// A ring of 32 buffers of 8192 bytes is allocated once; Write copies each piece of at most
// 8192 bytes into the next slot and queues it, and drops a piece whole when more than 8 are
// already outstanding at the device (up to 9), or when the next slot's done notification has
// not been handled yet. Outstanding means not yet played to its end, as the device counts it
// (frames still to play, its own buffer included); a device that cannot tell is measured by the
// done notifications handled (m_nQueued). Nothing is allocated after construction and Write
// never waits.
//
// Thread rules:
// - Write is called by one thread only (the socket thread in the program); it must not be called
//   once the destructor has begun.
// - The playback thread (waveOutThread) takes back played buffers and closes the device.
// - The constructor and destructor run on the owner's thread; the destructor resets the device,
//   has the playback thread unprepare every returned block and close the device, and joins it.
// - m_nQueued is raised by the writer and lowered by the playback thread; m_nWritten is changed by
//   the writer only. Both are atomics; Queued() and Written() may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "MessageQueue.h"
#include "RepeatLog.h"
#include "WaveAudio.h"

constexpr uint32_t WM_WAVEOUT_CLOSE = WM_USER + 1;  // wParam: the device to close

class CWaveOut {
public:
    static constexpr int BUFFER_COUNT = 32;
    static constexpr int BUFFER_BYTES = 8192;
    static constexpr int QUEUE_LIMIT = 8;  // more than this many queued: drop

    // Opens the default output device of backend (its result is logged, not returned: a device
    // that never opened makes every Write fail and drop, logged rarely).
    CWaveOut(int nChannels, int nSamplesPerSec, int nBitsPerSample,
             IWaveBackend& backend = DefaultWaveBackend());
    ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Queues nBytes of interleaved samples, split into pieces of at most 8192 bytes. Returns the
    // bytes queued (less than nBytes when pieces were dropped or failed). 0 bytes or a null
    // pointer does nothing.
    int Write(const void* pData, int nBytes);

    int Queued() const { return m_nQueued.load(); }  // blocks at the device
    // Blocks not yet played to their end (the measure the queue limit uses); writer thread.
    int Outstanding() const;
    // Whether Write would queue a piece now rather than drop it; writer thread.
    bool HasRoom() const;
    // Frames handed to the device and not yet played; -1 when the device cannot tell.
    int64_t PendingFrames() const { return WavePendingFrames(m_hWaveOut); }
    // The device's counters (underflows, silence played, ...); any thread.
    int PlayoutStats(SWavePlayoutStats& stats) const { return WaveGetStats(m_hWaveOut, stats); }
    // Where the device takes frames from once the written blocks are used up (a playout
    // buffer); null for none. pSource must outlive the device or be replaced first.
    int SetPullSource(IWavePullSource* pSource) { return WaveSetPullSource(m_hWaveOut, pSource); }
    uint32_t Written() const { return m_nWritten.load(); }  // blocks queued since construction
    int OpenResult() const { return m_nOpenResult; }
    // The header of a slot (tests look at the piece lengths).
    const SWaveHdr& Slot(int i) const { return m_aHdr[i]; }

private:
    bool WritePiece(const char* pData, int nBytes);
    void waveOutThread();

    std::atomic<int> m_nQueued{0};  // blocks handed to the device and not yet returned
    CMessageQueue m_queue;          // the playback thread's queue: device notifications, close
    IWaveDevice* m_hWaveOut = nullptr;
    SWaveHdr m_aHdr[BUFFER_COUNT];
    std::atomic<uint32_t> m_nWritten{0};       // blocks queued since construction; next slot % 32
    std::unique_ptr<char[]> m_pBuffers;        // 32 x 8192 bytes, one per slot
    uint64_t m_nFramesWritten = 0;             // writer only: frames queued since construction
    uint64_t m_anEndFrame[BUFFER_COUNT] = {};  // writer only: m_nFramesWritten after each slot
    uint32_t m_nBlockAlign = 4;
    int m_nOpenResult = WAVE_ERR_INVALHANDLE;
    CRepeatLog m_logPrepare{"waveOutPrepareHeader()に失敗(%d)"};  // writer thread only
    CRepeatLog m_logWrite{"waveOutWrite()に失敗(%d)"};            // writer thread only
    std::thread m_thread;
};
