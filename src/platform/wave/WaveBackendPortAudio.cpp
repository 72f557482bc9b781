// The PortAudio backend: the default capture and playback devices through PortAudio's blocking
// calls, one device thread per open device. ALSA's and JACK's complaints on standard error are
// silenced (a machine without a sound card would print them at every open); what matters is
// logged instead. With no device at all, the open fails with WAVE_ERR_NODEVICE.

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "DebugLog.h"
#include "TickCount.h"
#include "WaveLog.h"
#include "WaveStreamDevice.h"

namespace {

// PortAudio's set-up and stream opening are not thread-safe; capture and playback devices are
// opened and closed from different threads.
std::mutex g_lockPortAudio;

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

// Called with g_lockPortAudio held. PortAudio stays initialised until the process ends.
int EnsurePortAudioLocked() {
    static int s_nResult = -1;
    if (s_nResult != -1) {
        return s_nResult;
    }
    snd_lib_error_set_handler(QuietAlsa);
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    // Probing JACK must never start a sound server of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);
    const PaError e = Pa_Initialize();
    if (e != paNoError) {
        WaveLogText("PortAudio: Pa_Initialize failed: ", Pa_GetErrorText(e));
        s_nResult = WAVE_ERR_NODRIVER;
    } else {
        s_nResult = WAVE_OK;
    }
    return s_nResult;
}

int MapOpenError(PaError e) {
    switch (e) {
        case paInvalidChannelCount:
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
            return WAVE_ERR_BADFORMAT;
        case paDeviceUnavailable:
            return WAVE_ERR_ALLOCATED;
        case paInsufficientMemory:
            return WAVE_ERR_NOMEM;
        case paInvalidDevice:
        case paNoDevice:
            return WAVE_ERR_NODEVICE;
        default:
            return WAVE_ERR_GENERIC;
    }
}

class CPortAudioStream : public IPcmStream {
public:
    explicit CPortAudioStream(PaStream* pStream) : m_pStream(pStream) {}
    ~CPortAudioStream() override {
        std::lock_guard<std::mutex> guard(g_lockPortAudio);
        Pa_CloseStream(m_pStream);
    }

    int Start(int64_t& nFirstSampleNs) override {
        const PaError e = Pa_StartStream(m_pStream);
        nFirstSampleNs = MonotonicNanos();
        return e == paNoError ? WAVE_OK : MapOpenError(e);
    }
    int Read(void* pData, int nFrames) override {
        const PaError e = Pa_ReadStream(m_pStream, pData, static_cast<unsigned long>(nFrames));
        // An overflow lost older frames; the ones just read are good.
        return e == paNoError || e == paInputOverflowed ? WAVE_OK : WAVE_ERR_GENERIC;
    }
    int Write(const void* pData, int nFrames) override {
        const PaError e = Pa_WriteStream(m_pStream, pData, static_cast<unsigned long>(nFrames));
        // An underflow played silence before these frames, as a starved device does.
        return e == paNoError || e == paOutputUnderflowed ? WAVE_OK : WAVE_ERR_GENERIC;
    }
    void Stop() override { Pa_StopStream(m_pStream); }

private:
    PaStream* m_pStream;
};

class CPortAudioWaveBackend : public IWaveBackend {
public:
    const char* Name() const override { return "portaudio"; }
    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override;
};

int CPortAudioWaveBackend::Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                                IWaveDevice** ppDevice) {
    *ppDevice = nullptr;
    if (wfx.nBitsPerSample != 16) {
        return WAVE_ERR_BADFORMAT;
    }
    PaStream* pPaStream = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lockPortAudio);
        if (const int r = EnsurePortAudioLocked(); r != WAVE_OK) {
            return r;
        }
        const bool bIn = eDir == EWaveDir::In;
        const PaDeviceIndex nDevice =
            bIn ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        const PaDeviceInfo* pInfo = nDevice == paNoDevice ? nullptr : Pa_GetDeviceInfo(nDevice);
        if (pInfo == nullptr) {
            DebugLog(bIn ? "PortAudio: no default capture device"
                         : "PortAudio: no default playback device");
            return WAVE_ERR_NODEVICE;
        }
        PaStreamParameters params{};
        params.device = nDevice;
        params.channelCount = wfx.nChannels;
        params.sampleFormat = paInt16;
        const double fLatency =
            bIn ? pInfo->defaultLowInputLatency : pInfo->defaultLowOutputLatency;
        params.suggestedLatency = fLatency < 0.04 ? 0.04 : fLatency;
        const PaError e = Pa_OpenStream(&pPaStream, bIn ? &params : nullptr,
                                        bIn ? nullptr : &params, wfx.nSamplesPerSec,
                                        paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
        if (e != paNoError) {
            WaveLogText("PortAudio: Pa_OpenStream failed: ", Pa_GetErrorText(e));
            return MapOpenError(e);
        }
    }
    return OpenStreamWaveDevice(eDir, wfx, pQueue, std::make_unique<CPortAudioStream>(pPaStream),
                                ppDevice);
}

}  // namespace

IWaveBackend& PortAudioWaveBackend() {
    static CPortAudioWaveBackend s_backend;
    return s_backend;
}
