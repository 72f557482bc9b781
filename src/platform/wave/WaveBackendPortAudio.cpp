// The PortAudio backend: the default capture and playback devices. Playback runs on PortAudio's
// callback, driven by the device's clock from the open to the close (silence while nothing is
// queued, so the stream is never torn down between words); capture reads with the blocking call
// on a device thread. Both ask for the device's low latency, at least MIN_PLAYBACK_LATENCY_S or
// MIN_CAPTURE_LATENCY_S, and log what the stream got. ALSA's and JACK's complaints on standard
// error are silenced (a machine without a sound card would print them at every open); what matters
// is logged instead. With no device at all, the open fails with WAVE_ERR_NODEVICE.

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "RepeatLog.h"
#include "TickCount.h"
#include "WaveCallbackDevice.h"
#include "WaveLog.h"
#include "WaveStreamDevice.h"

namespace {

// Capture reads with the blocking call on an ordinary thread: below this a shared machine's
// scheduling jitter overflows the device.
constexpr double MIN_CAPTURE_LATENCY_S = 0.02;
// Playback runs on the callback, which only copies what is ready. A sound server holds the
// stream's buffer (the latency plus a period) and one more period of sink latency behind it:
// PulseAudio's "final latency" is 29 ms with these figures against 50 ms with 12.5 ms periods
// and a 20 ms floor. With a 10 ms floor one run in six on a busy 2-core machine saw the device
// underflow.
constexpr double MIN_PLAYBACK_LATENCY_S = 0.015;
constexpr double PLAYBACK_PERIOD_S = 0.0058;  // 256 frames at 44100 Hz, half a voice block

unsigned long PlaybackPeriodFrames(uint32_t nFramesPerSec) {
    const auto nFrames = static_cast<unsigned long>(nFramesPerSec * PLAYBACK_PERIOD_S + 0.5);
    return nFrames > 32 ? nFrames : 32;
}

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

void ClosePaStream(PaStream* pStream) {
    std::lock_guard<std::mutex> guard(g_lockPortAudio);
    Pa_CloseStream(pStream);
}

// Capture: blocking reads on the device thread.
class CPortAudioStream : public IPcmStream {
public:
    explicit CPortAudioStream(PaStream* pStream) : m_pStream(pStream) {}
    ~CPortAudioStream() override { ClosePaStream(m_pStream); }

    int Start(int64_t& nFirstSampleNs) override {
        const PaError e = Pa_StartStream(m_pStream);
        nFirstSampleNs = MonotonicNanos();
        return e == paNoError ? WAVE_OK : MapOpenError(e);
    }
    int Read(void* pData, int nFrames) override {
        const PaError e = Pa_ReadStream(m_pStream, pData, static_cast<unsigned long>(nFrames));
        if (e == paInputOverflowed) {
            // Older frames were lost; the ones just read are good.
            m_logOverflow.Log(static_cast<int>(m_logOverflow.Count() + 1));
            return WAVE_OK;
        }
        return e == paNoError ? WAVE_OK : WAVE_ERR_GENERIC;
    }
    int Write(const void*, int) override { return WAVE_ERR_INVALPARAM; }
    void Stop() override { Pa_StopStream(m_pStream); }

private:
    PaStream* m_pStream;
    CRepeatLog m_logOverflow{"waveIn: the device overflowed, frames lost (%d in all)"};
};

// Playback: PortAudio calls back for every period and the device fills it.
class CPortAudioCallbackStream : public ICallbackStream {
public:
    ~CPortAudioCallbackStream() override {
        if (m_pStream != nullptr) {
            ClosePaStream(m_pStream);
        }
    }
    void Attach(PaStream* pStream, int nLatencyUs) {
        m_pStream = pStream;
        m_nLatencyUs = nLatencyUs;
    }

    static int OnPeriod(const void*, void* pOut, unsigned long nFrames,
                        const PaStreamCallbackTimeInfo* pTime, PaStreamCallbackFlags nFlags,
                        void* pUser) {
        auto* pSelf = static_cast<CPortAudioCallbackStream*>(pUser);
        SRenderTime time;
        time.fNow = pTime->currentTime;
        // Some host APIs leave the time of the output unset: the latency stands in for it.
        time.fDac = pTime->outputBufferDacTime > 0
                        ? pTime->outputBufferDacTime
                        : pTime->currentTime + pSelf->m_nLatencyUs * 1e-6;
        time.bUnderflow = (nFlags & paOutputUnderflow) != 0;
        time.bOverflow = (nFlags & paOutputOverflow) != 0;
        CCallbackWaveDevice* pDevice = pSelf->m_pDevice.load(std::memory_order_acquire);
        pDevice->Render(static_cast<int16_t*>(pOut), static_cast<int>(nFrames), time);
        return paContinue;
    }

    int Start(CCallbackWaveDevice& device, int64_t& nFirstSampleNs) override {
        m_pDevice.store(&device, std::memory_order_release);
        const PaError e = Pa_StartStream(m_pStream);
        nFirstSampleNs = MonotonicNanos();
        if (e != paNoError) {
            WaveLogText("PortAudio: Pa_StartStream failed: ", Pa_GetErrorText(e));
            return MapOpenError(e);
        }
        return WAVE_OK;
    }
    void Stop() override { Pa_StopStream(m_pStream); }
    double Now() const override { return Pa_GetStreamTime(m_pStream); }
    int LatencyUs() const override { return m_nLatencyUs; }

private:
    PaStream* m_pStream = nullptr;
    int m_nLatencyUs = 0;
    std::atomic<CCallbackWaveDevice*> m_pDevice{nullptr};
};

// An ALSA stream's callback thread asks for FIFO scheduling, as sound servers do for theirs: on
// a busy machine an ordinary thread can wait longer than the device's few milliseconds of
// buffer. Without the permission (no RLIMIT_RTPRIO) the thread runs at its normal priority.
void AskForRealtimeCallback(PaStream* pStream, PaDeviceIndex nDevice) {
    const PaDeviceInfo* pDevice = Pa_GetDeviceInfo(nDevice);
    const PaHostApiInfo* pApi = pDevice != nullptr ? Pa_GetHostApiInfo(pDevice->hostApi) : nullptr;
    if (pApi != nullptr && pApi->type == paALSA) {
        PaAlsa_EnableRealtimeScheduling(pStream, 1);  // only valid on an ALSA stream
    }
}

void LogStreamInfo(bool bIn, PaStream* pStream, const PaStreamParameters& params) {
    const PaStreamInfo* pInfo = Pa_GetStreamInfo(pStream);
    if (pInfo == nullptr) {
        return;
    }
    DebugLog(bIn ? "PortAudio capture: %d Hz, %d ch, latency %d us (asked %d us)"
                 : "PortAudio playback: %d Hz, %d ch, latency %d us (asked %d us)",
             static_cast<int>(pInfo->sampleRate), params.channelCount,
             static_cast<int>((bIn ? pInfo->inputLatency : pInfo->outputLatency) * 1e6),
             static_cast<int>(params.suggestedLatency * 1e6));
}

// A device's name as the user sees it in the lists: its host API and its own name, since one
// sound card shows up under several host APIs. Called with g_lockPortAudio held.
std::string DeviceNameLocked(const PaDeviceInfo& info) {
    const PaHostApiInfo* pApi = Pa_GetHostApiInfo(info.hostApi);
    std::string szName = pApi != nullptr && pApi->name != nullptr ? pApi->name : "";
    return szName + ": " + (info.name != nullptr ? info.name : "");
}

bool HasChannels(const PaDeviceInfo& info, EWaveDir eDir) {
    return (eDir == EWaveDir::In ? info.maxInputChannels : info.maxOutputChannels) > 0;
}

constexpr PaDeviceIndex DEFAULT_DEVICE = -1;

class CPortAudioWaveBackend : public IWaveBackend {
public:
    const char* Name() const override { return "portaudio"; }
    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override {
        return OpenIndex(eDir, DEFAULT_DEVICE, wfx, pQueue, ppDevice);
    }
    int ListDevices(EWaveDir eDir, std::vector<std::string>& aNames) override;
    int OpenNamed(EWaveDir eDir, const std::string& szName, const SWaveFormat& wfx,
                  CMessageQueue* pQueue, IWaveDevice** ppDevice) override;

private:
    int OpenIndex(EWaveDir eDir, PaDeviceIndex nChosen, const SWaveFormat& wfx,
                  CMessageQueue* pQueue, IWaveDevice** ppDevice);
};

int CPortAudioWaveBackend::ListDevices(EWaveDir eDir, std::vector<std::string>& aNames) {
    std::lock_guard<std::mutex> guard(g_lockPortAudio);
    if (const int r = EnsurePortAudioLocked(); r != WAVE_OK) {
        return r;
    }
    const PaDeviceIndex nCount = Pa_GetDeviceCount();
    for (PaDeviceIndex n = 0; n < nCount; ++n) {
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(n);
        if (pInfo != nullptr && HasChannels(*pInfo, eDir)) {
            aNames.push_back(DeviceNameLocked(*pInfo));
        }
    }
    return WAVE_OK;
}

int CPortAudioWaveBackend::OpenNamed(EWaveDir eDir, const std::string& szName,
                                     const SWaveFormat& wfx, CMessageQueue* pQueue,
                                     IWaveDevice** ppDevice) {
    *ppDevice = nullptr;
    PaDeviceIndex nFound = paNoDevice;
    {
        std::lock_guard<std::mutex> guard(g_lockPortAudio);
        if (const int r = EnsurePortAudioLocked(); r != WAVE_OK) {
            return r;
        }
        const PaDeviceIndex nCount = Pa_GetDeviceCount();
        for (PaDeviceIndex n = 0; n < nCount && nFound == paNoDevice; ++n) {
            const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(n);
            if (pInfo != nullptr && HasChannels(*pInfo, eDir) &&
                DeviceNameLocked(*pInfo) == szName) {
                nFound = n;
            }
        }
    }
    if (nFound == paNoDevice) {
        return WAVE_ERR_NODEVICE;
    }
    return OpenIndex(eDir, nFound, wfx, pQueue, ppDevice);
}

int CPortAudioWaveBackend::OpenIndex(EWaveDir eDir, PaDeviceIndex nChosen, const SWaveFormat& wfx,
                                     CMessageQueue* pQueue, IWaveDevice** ppDevice) {
    *ppDevice = nullptr;
    if (wfx.nBitsPerSample != 16) {
        return WAVE_ERR_BADFORMAT;
    }
    const bool bIn = eDir == EWaveDir::In;
    PaStream* pPaStream = nullptr;
    auto pCallback = bIn ? nullptr : std::make_unique<CPortAudioCallbackStream>();
    {
        std::lock_guard<std::mutex> guard(g_lockPortAudio);
        if (const int r = EnsurePortAudioLocked(); r != WAVE_OK) {
            return r;
        }
        const PaDeviceIndex nDevice = nChosen != DEFAULT_DEVICE ? nChosen
                                      : bIn                     ? Pa_GetDefaultInputDevice()
                                                                : Pa_GetDefaultOutputDevice();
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
        const double fFloor = bIn ? MIN_CAPTURE_LATENCY_S : MIN_PLAYBACK_LATENCY_S;
        params.suggestedLatency = fLatency < fFloor ? fFloor : fLatency;
        const unsigned long nFramesPerPeriod =
            bIn ? paFramesPerBufferUnspecified : PlaybackPeriodFrames(wfx.nSamplesPerSec);
        const PaError e =
            Pa_OpenStream(&pPaStream, bIn ? &params : nullptr, bIn ? nullptr : &params,
                          wfx.nSamplesPerSec, nFramesPerPeriod, paClipOff,
                          bIn ? nullptr : &CPortAudioCallbackStream::OnPeriod, pCallback.get());
        if (e != paNoError) {
            WaveLogText("PortAudio: Pa_OpenStream failed: ", Pa_GetErrorText(e));
            return MapOpenError(e);
        }
        LogStreamInfo(bIn, pPaStream, params);
        AskForRealtimeCallback(pPaStream, nDevice);
    }
    if (bIn) {
        return OpenStreamWaveDevice(eDir, wfx, pQueue,
                                    std::make_unique<CPortAudioStream>(pPaStream), ppDevice);
    }
    const PaStreamInfo* pInfo = Pa_GetStreamInfo(pPaStream);
    pCallback->Attach(pPaStream,
                      pInfo != nullptr ? static_cast<int>(pInfo->outputLatency * 1e6) : 0);
    return OpenCallbackWaveDevice(wfx, pQueue, std::move(pCallback), ppDevice);
}

}  // namespace

IWaveBackend& PortAudioWaveBackend() {
    static CPortAudioWaveBackend s_backend;
    return s_backend;
}
