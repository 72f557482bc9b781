/*
 * Holds what every backend shares: the text for each result code, PCM format building, the choice
 * of backend, and the checks made before a device is reached. The backend is picked once, on first
 * use, from the environment or by probing the sound server. The handle calls below turn a null
 * device into WAVE_ERR_INVALHANDLE and otherwise forward to the device. The buffer-header
 * functions keep the prepared and queued flags consistent for all devices.
 */
#include "WaveAudio.h"

#include <cstdlib>
#include <cstring>

#include "DebugLog.h"
#include "WaveDeviceChoice.h"
#include "WaveLog.h"

const char* WaveErrorText(int nError) {
    switch (nError) {
        case WAVE_OK:
            return "The operation completed successfully.";
        case WAVE_ERR_GENERIC:
            return "An error occurred in the sound device.";
        case WAVE_ERR_NODEVICE:
            return "No sound device is available.";
        case WAVE_ERR_ALLOCATED:
            return "The sound device is busy or cannot be opened now.";
        case WAVE_ERR_INVALHANDLE:
            return "The sound device is not open.";
        case WAVE_ERR_NODRIVER:
            return "No audio system is available (check TALVANE_AUDIO).";
        case WAVE_ERR_NOMEM:
            return "Not enough memory for the sound device.";
        case WAVE_ERR_NOTSUPPORTED:
            return "The sound device does not support this call.";
        case WAVE_ERR_INVALPARAM:
            return "An invalid parameter was passed to the sound device.";
        case WAVE_ERR_BADFORMAT:
            return "The sound device does not support this audio format.";
        case WAVE_ERR_STILLPLAYING:
            return "The buffer is still queued at the sound device.";
        case WAVE_ERR_UNPREPARED:
            return "The buffer was not prepared for the sound device.";
        default:
            return "Unknown sound device error.";
    }
}

// Nothing is validated here. For example, 2 channels at 44100 Hz and 16 bits give nBlockAlign 4
// and nAvgBytesPerSec 176400; a bit depth that is not a multiple of 8 is truncated in the
// division.
SWaveFormat MakePcmFormat(int nChannels, int nSamplesPerSec, int nBitsPerSample) {
    SWaveFormat wfx;
    wfx.nFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<uint16_t>(nChannels);
    wfx.nSamplesPerSec = static_cast<uint32_t>(nSamplesPerSec);
    wfx.nBitsPerSample = static_cast<uint16_t>(nBitsPerSample);
    wfx.nBlockAlign = static_cast<uint16_t>(nChannels * nBitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    wfx.nExtraSize = 0;
    return wfx;
}

namespace {

// Opens fail when TALVANE_AUDIO names no backend we have.
class CUnknownWaveBackend : public IWaveBackend {
public:
    const char* Name() const override { return "unknown"; }
    int Open(EWaveDir, const SWaveFormat&, CMessageQueue*, IWaveDevice** ppDevice) override {
        *ppDevice = nullptr;
        return WAVE_ERR_NODRIVER;
    }
};

// An unset or empty variable means the sound server when it answers, else PortAudio; a set name is
// looked up as given and never falls back to another backend.
IWaveBackend& PickDefaultBackend() {
    const char* szName = std::getenv("TALVANE_AUDIO");
    if (szName == nullptr || *szName == '\0') {
        // The probe connects the pulse backend, so its connection is already made if it is chosen.
        if (PulseServerAnswers()) {
            DebugLog("audio: the sound server answers, using it");
            return PulseWaveBackend();
        }
        DebugLog("audio: no sound server answers, using PortAudio");
        szName = "portaudio";
    }
    if (IWaveBackend* pBackend = WaveBackendByName(szName)) {
        return *pBackend;
    }
    WaveLogText("TALVANE_AUDIO names no audio backend (pulse, portaudio, null, wav): ", szName);
    // Built only when a name matches no backend, and kept for the life of the process.
    static CUnknownWaveBackend s_unknown;
    return s_unknown;
}

}  // namespace

IWaveBackend* WaveBackendByName(const char* szName) {
    if (szName == nullptr) {
        return nullptr;
    }
    if (std::strcmp(szName, "pulse") == 0) {
        return &PulseWaveBackend();
    }
    if (std::strcmp(szName, "portaudio") == 0) {
        return &PortAudioWaveBackend();
    }
    if (std::strcmp(szName, "null") == 0) {
        return &NullWaveBackend();
    }
    if (std::strcmp(szName, "wav") == 0) {
        return &WavFileWaveBackend();
    }
    return nullptr;
}

IWaveBackend& DefaultWaveBackend() {
    // The function-local static is initialised exactly once, even under concurrent first calls, so
    // the environment is read once and later changes are ignored.
    static IWaveBackend& s_backend = PickDefaultBackend();
    return s_backend;
}

int WaveOpen(IWaveBackend& backend, EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) {
    if (ppDevice == nullptr) {
        return WAVE_ERR_INVALPARAM;
    }
    *ppDevice = nullptr;
    // *ppDevice was nulled first, so each rejection here leaves the caller with a null handle.
    // nBlockAlign 0 is refused because sizes in frames would divide by it.
    if (pQueue == nullptr || wfx.nFormatTag != WAVE_FORMAT_PCM || wfx.nChannels == 0 ||
        wfx.nSamplesPerSec == 0 || wfx.nBlockAlign == 0) {
        return WAVE_ERR_INVALPARAM;
    }
    return OpenChosenWaveDevice(backend, eDir, wfx, pQueue, ppDevice);
}

// Each handle call below maps a null device to WAVE_ERR_INVALHANDLE without touching the header,
// and otherwise returns the device's own result.
int WavePrepare(IWaveDevice* hDev, SWaveHdr* pHdr) {
    return hDev ? hDev->Prepare(pHdr) : WAVE_ERR_INVALHANDLE;
}
int WaveUnprepare(IWaveDevice* hDev, SWaveHdr* pHdr) {
    return hDev ? hDev->Unprepare(pHdr) : WAVE_ERR_INVALHANDLE;
}
int WaveAdd(IWaveDevice* hDev, SWaveHdr* pHdr) {
    return hDev ? hDev->Add(pHdr) : WAVE_ERR_INVALHANDLE;
}
int WaveStart(IWaveDevice* hDev) {
    return hDev ? hDev->Start() : WAVE_ERR_INVALHANDLE;
}
int WaveReset(IWaveDevice* hDev) {
    return hDev ? hDev->Reset() : WAVE_ERR_INVALHANDLE;
}
int WaveClose(IWaveDevice* hDev) {
    return hDev ? hDev->Close() : WAVE_ERR_INVALHANDLE;
}
int64_t WavePendingFrames(const IWaveDevice* hDev) {
    return hDev ? hDev->PendingFrames() : -1;
}
int WaveGetStats(const IWaveDevice* hDev, SWavePlayoutStats& stats) {
    if (hDev == nullptr) {
        // Zeroed even on failure, so a caller that ignores the result reads no stale counters.
        stats = SWavePlayoutStats{};
        return WAVE_ERR_INVALHANDLE;
    }
    return hDev->GetStats(stats);
}
int WaveSetPullSource(IWaveDevice* hDev, IWavePullSource* pSource) {
    return hDev ? hDev->SetPullSource(pSource) : WAVE_ERR_INVALHANDLE;
}

// Preparing an already prepared header succeeds again; only a queued one is refused, with its
// flags untouched.
int PrepareWaveHdr(SWaveHdr* pHdr) {
    if (pHdr == nullptr || pHdr->pData == nullptr || pHdr->nBufferLength == 0) {
        return WAVE_ERR_INVALPARAM;
    }
    if (pHdr->nFlags & WAVE_HDR_INQUEUE) {
        return WAVE_ERR_STILLPLAYING;
    }
    pHdr->nFlags |= WAVE_HDR_PREPARED;
    return WAVE_OK;
}

// Unlike Prepare, this accepts a header with no data or length, and one that was never prepared.
int UnprepareWaveHdr(SWaveHdr* pHdr) {
    if (pHdr == nullptr) {
        return WAVE_ERR_INVALPARAM;
    }
    if (pHdr->nFlags & WAVE_HDR_INQUEUE) {
        return WAVE_ERR_STILLPLAYING;
    }
    pHdr->nFlags &= ~WAVE_HDR_PREPARED;
    return WAVE_OK;
}

// The checks run in this order, so a header that is both unprepared and queued reports
// WAVE_ERR_UNPREPARED.
int CheckWaveHdrAddable(const SWaveHdr* pHdr) {
    if (pHdr == nullptr || pHdr->pData == nullptr || pHdr->nBufferLength == 0) {
        return WAVE_ERR_INVALPARAM;
    }
    if (!(pHdr->nFlags & WAVE_HDR_PREPARED)) {
        return WAVE_ERR_UNPREPARED;
    }
    if (pHdr->nFlags & WAVE_HDR_INQUEUE) {
        return WAVE_ERR_STILLPLAYING;
    }
    return WAVE_OK;
}
