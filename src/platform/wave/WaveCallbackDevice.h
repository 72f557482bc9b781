#pragma once
// A playback device driven by the sound device's own clock: the backend's stream calls Render
// from its audio thread for every period, from the open to the close, and Render hands it what
// the pull source has ready and silence for the rest. The stream therefore runs continuously,
// also between words, and is never restarted. It takes no buffers (Prepare and Add are refused);
// the open posts MM_WOM_OPEN and the close MM_WOM_CLOSE. Render neither allocates, nor waits,
// nor logs: troubles the stream reports are logged by a notifier thread of the device, and a
// change of source takes the source from the callback through a try-flag (the callback plays
// silence for the microseconds the change holds it).

#include <cstdint>
#include <memory>

#include "WaveAudio.h"

// When Render's frames will be heard, on the stream's clock (seconds), and what the device
// reported for the period.
struct SRenderTime {
    double fNow = 0;          // the stream's clock when the callback was called
    double fDac = 0;          // when the first frame of this period will be played
    bool bUnderflow = false;  // the device ran out of data before this period
    bool bOverflow = false;
};

class CCallbackWaveDevice;

// A backend's callback stream. Start and Stop are called once each, from the device's owner.
class ICallbackStream {
public:
    virtual ~ICallbackStream() = default;
    // Begins calling device.Render from the audio thread; nFirstSampleNs receives
    // CLOCK_MONOTONIC of the start.
    virtual int Start(CCallbackWaveDevice& device, int64_t& nFirstSampleNs) = 0;
    // Ends the calls; no Render runs after it returns.
    virtual void Stop() = 0;
    // The clock SRenderTime is on; any thread.
    virtual double Now() const = 0;
    // The latency the stream got, for the statistics.
    virtual int LatencyUs() const = 0;
};

// Opens the device over pStream (which it then owns), starts the stream and posts the open
// notification.
int OpenCallbackWaveDevice(const SWaveFormat& wfx, CMessageQueue* pQueue,
                           std::unique_ptr<ICallbackStream> pStream, IWaveDevice** ppDevice);

// The part of the device the stream's callback sees.
class CCallbackWaveDevice : public IWaveDevice {
public:
    // Fills nFrames interleaved 16-bit frames; audio thread only.
    virtual void Render(int16_t* pOut, int nFrames, const SRenderTime& time) = 0;

protected:
    ~CCallbackWaveDevice() override = default;
};
