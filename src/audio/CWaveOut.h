#pragma once
// The playback device: opens the default output device at construction and keeps it open for
// its whole life. The device pulls every frame it plays from this object, on its own audio
// thread: first the pieces handed to Write, then the attached pull source (the playout buffer),
// and silence for the rest.
//
// Write copies each piece of at most 8192 bytes into the next of 32 slots allocated once, and
// drops a piece whole when more than 8 are already waiting to be played (up to 9). Nothing is
// allocated after construction; neither Write nor the audio thread waits or locks: the slots
// travel to the audio thread through a lock-free ring and a played piece counts itself off.
//
// Thread rules:
// - Write is called by one thread only; it must not be called once the destructor has begun.
// - Pull runs on the device's audio thread.
// - SetPullSource and the constructor/destructor run on the owner's thread; after
//   SetPullSource returns, the audio thread no longer uses the previous source.
// - Queued(), Written() and PendingFrames() may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "MessageQueue.h"
#include "RepeatLog.h"
#include "SpscRing.h"
#include "WaveAudio.h"

class CWaveOut : private IWavePullSource {
public:
    static constexpr int BUFFER_COUNT = 32;
    static constexpr int BUFFER_BYTES = 8192;
    static constexpr int QUEUE_LIMIT = 8;  // more than this many waiting: drop

    // Opens the default output device of backend (its result is logged, not returned: without
    // a device every Write drops its pieces, logged rarely).
    CWaveOut(int nChannels, int nSamplesPerSec, int nBitsPerSample,
             IWaveBackend& backend = DefaultWaveBackend());
    ~CWaveOut() override;
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Queues nBytes of interleaved samples, split into pieces of at most 8192 bytes. Returns the
    // bytes queued (less than nBytes when pieces were dropped). 0 bytes or a null pointer does
    // nothing.
    int Write(const void* pData, int nBytes);

    int Queued() const { return m_nQueued.load(); }         // pieces not yet played to their end
    uint32_t Written() const { return m_nWritten.load(); }  // pieces queued since construction
    // Frames written and not yet heard (the device's own buffer included); -1 without a device.
    int64_t PendingFrames() const;
    // The device's counters (underflows, silence played, ...); any thread.
    int PlayoutStats(SWavePlayoutStats& stats) const { return WaveGetStats(m_hWaveOut, stats); }
    // Where the device takes frames from once the written pieces are played; null for none.
    // pSource must stay valid until it is replaced or this object is destroyed.
    int SetPullSource(IWavePullSource* pSource);
    int OpenResult() const { return m_nOpenResult; }

private:
    struct SPiece {
        char* pData = nullptr;
        int nFrames = 0;
    };

    int Pull(int16_t* pOut, int nFrames) override;
    int PullPieces(char* pOut, int nFrames);

    CMessageQueue m_queue;  // takes the device's open and close notices; nobody waits on them
    IWaveDevice* m_hWaveOut = nullptr;
    int m_nOpenResult = WAVE_ERR_INVALHANDLE;
    uint32_t m_nBlockAlign = 4;
    std::unique_ptr<char[]> m_pBuffers;  // 32 x 8192 bytes, one per slot
    SPiece m_aPiece[BUFFER_COUNT];       // slot i's piece; the writer fills it before the push
    CSpscRing<SPiece, 16> m_ring;        // written pieces, oldest first; writer -> audio thread
    std::atomic<int> m_nQueued{0};       // pieces pushed and not yet played to their end
    std::atomic<uint32_t> m_nWritten{0};
    std::atomic<uint64_t> m_nFramesWritten{0};
    std::atomic<uint64_t> m_nFramesPulled{0};  // of the written frames
    std::atomic<IWavePullSource*> m_pSource{nullptr};
    std::atomic<uint32_t> m_nPullSeq{0};  // raised before and after the source is used
    SPiece* m_pCurrent = nullptr;         // audio thread only: the piece being played
    int m_nCurrentAt = 0;                 // audio thread only: frames of it played
    CRepeatLog m_logWrite{"waveOutWrite()に失敗(%d)"};  // writer thread only
};
