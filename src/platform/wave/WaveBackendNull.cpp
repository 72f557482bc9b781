// The null backend: capture yields silence, playback discards, both paced in real time.

#include <cstring>
#include <memory>

#include "Pacer.h"
#include "WaveStreamDevice.h"

namespace {

class CNullStream : public IPcmStream {
public:
    explicit CNullStream(const SWaveFormat& wfx) : m_wfx(wfx) {}

    // The pacer starts at the stream's frame rate and gives the time of the first frame.
    int Start(int64_t& nFirstSampleNs) override {
        nFirstSampleNs = m_pacer.Begin(m_wfx.nSamplesPerSec);
        return WAVE_OK;
    }
    // The frame count goes to the pacer before the buffer is zeroed, keeping capture at real-time
    // pace. 160 stereo 16-bit frames clear 160 * 4 = 640 bytes.
    int Read(void* pData, int nFrames) override {
        m_pacer.Advance(nFrames);
        std::memset(pData, 0, static_cast<size_t>(nFrames) * m_wfx.nBlockAlign);
        return WAVE_OK;
    }
    // The samples are dropped; only their count advances the pacer.
    int Write(const void*, int nFrames) override {
        m_pacer.Advance(nFrames);
        return WAVE_OK;
    }
    void Stop() override {}

private:
    SWaveFormat m_wfx;
    CPacer m_pacer;
};

class CNullWaveBackend : public IWaveBackend {
public:
    const char* Name() const override { return "null"; }
    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override {
        // Each open gets its own stream and pacer, so devices keep separate clocks.
        return OpenStreamWaveDevice(eDir, wfx, pQueue, std::make_unique<CNullStream>(wfx),
                                    ppDevice);
    }
};

}  // namespace

IWaveBackend& NullWaveBackend() {
    static CNullWaveBackend s_backend;
    return s_backend;
}
