#pragma once
// The device of the blocking backends (null, WAV, PortAudio capture; PortAudio playback is
// driven by its callback instead, WaveCallbackDevice.h): a device thread per open device moves
// frames between a backend's stream and the queued capture buffers or the playback pull source,
// in steps of about 12.5 ms (one wake-up per voice block), so a reset or close never waits for
// more than one step. Capture buffers come back in the order they were queued.
//
// Capture: the stream starts when recording starts (and restarts after a reset); frames read go
// into the head buffer, which returns once full. Playback: the stream starts at the open, which
// begins the device's timeline; every frame comes from the pull source (silence while there is
// none or it has nothing); playback takes no buffers.
// Each start logs the CLOCK_MONOTONIC time of the stream's first frame, one line per start.

#include <cstdint>
#include <memory>

#include "WaveAudio.h"

// A backend's open stream. Only the device thread calls Start, Read, Write and Stop; the stream
// is destroyed after that thread has ended.
class IPcmStream {
public:
    virtual ~IPcmStream() = default;
    // Starts moving frames; nFirstSampleNs receives CLOCK_MONOTONIC of the first frame.
    virtual int Start(int64_t& nFirstSampleNs) = 0;
    // Capture: fills nFrames frames, blocking until the device has them.
    virtual int Read(void* pData, int nFrames) = 0;
    // Playback: hands nFrames frames to the device, blocking as the device does.
    virtual int Write(const void* pData, int nFrames) = 0;
    virtual void Stop() = 0;
    // Playback: frames of silence to write per idle step while there is no pull source, for a
    // stream whose timeline must go on while starved; 0 when the device plays silence by itself.
    virtual int IdleFillFrames() const { return 0; }
};

// Opens a device over pStream (which it then owns) and posts the open notification.
int OpenStreamWaveDevice(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                         std::unique_ptr<IPcmStream> pStream, IWaveDevice** ppDevice);
