#pragma once
// The waveform-audio layer: the default capture and playback devices, driven by buffers.
//
// The owner opens a device with a PCM format and a target message queue. Capture: the owner
// prepares buffers, adds them to be filled and gets each one back as a message on its queue once
// the device has filled it, in the order added. Playback takes no buffers: the device pulls every
// frame from its pull source (IWavePullSource) on its own audio thread.
//   MM_WIM_DATA                 wParam = the device (IWaveDevice*), lParam = the header (SWaveHdr*)
//   MM_WIM_OPEN / MM_WOM_OPEN   wParam = the device, posted by the open
//   MM_WIM_CLOSE / MM_WOM_CLOSE wParam = the device, posted by the close (the device is gone then)
// A reset returns every queued buffer at once with the bytes recorded so far.
//
// Thread rules: Prepare, Unprepare and Add are called by the buffers' owner; Reset may be called
// from any thread, also while the owner adds (the device serialises them); Close from any one
// thread, once. No call blocks for longer than one transfer step of the device (a few ms).
//
// Results are 0 or one of the WAVE_ERR_* codes below (the numbers match the codes that the
// platform's waveform-audio calls return, so log lines read the same); WaveErrorText gives the
// text the ONAIR error box shows.

#include <cstdint>
#include <string>
#include <vector>

class CMessageQueue;

// Device notifications (thread message numbers).
constexpr uint32_t MM_WOM_OPEN = 955;
constexpr uint32_t MM_WOM_CLOSE = 956;
constexpr uint32_t MM_WIM_OPEN = 958;
constexpr uint32_t MM_WIM_CLOSE = 959;
constexpr uint32_t MM_WIM_DATA = 960;

// Result codes.
constexpr int WAVE_OK = 0;
constexpr int WAVE_ERR_GENERIC = 1;      // unspecified device failure
constexpr int WAVE_ERR_NODEVICE = 2;     // no such device (no sound device at all)
constexpr int WAVE_ERR_ALLOCATED = 4;    // the device exists but cannot be opened now
constexpr int WAVE_ERR_INVALHANDLE = 5;  // no open device
constexpr int WAVE_ERR_NODRIVER = 6;     // no backend / audio system
constexpr int WAVE_ERR_NOMEM = 7;
constexpr int WAVE_ERR_NOTSUPPORTED = 8;  // the device does not offer this call
constexpr int WAVE_ERR_INVALPARAM = 11;
constexpr int WAVE_ERR_BADFORMAT = 32;     // format not supported by the device (or the input file)
constexpr int WAVE_ERR_STILLPLAYING = 33;  // the buffer is still queued at the device
constexpr int WAVE_ERR_UNPREPARED = 34;    // the buffer was not prepared

// Text for a result code (ASCII, so also valid CP932); never null.
const char* WaveErrorText(int nError);

constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct SWaveFormat {
    uint16_t nFormatTag = WAVE_FORMAT_PCM;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;   // frames per second
    uint32_t nAvgBytesPerSec = 0;  // nSamplesPerSec * nBlockAlign
    uint16_t nBlockAlign = 0;      // bytes per frame: nChannels * nBitsPerSample / 8
    uint16_t nBitsPerSample = 0;
    uint16_t nExtraSize = 0;
};

// Fills a PCM format as the devices expect it.
SWaveFormat MakePcmFormat(int nChannels, int nSamplesPerSec, int nBitsPerSample);

// Header flags, set by the device calls.
constexpr uint32_t WAVE_HDR_DONE = 0x01;      // the device has finished the buffer
constexpr uint32_t WAVE_HDR_PREPARED = 0x02;  // prepared, may be added
constexpr uint32_t WAVE_HDR_INQUEUE = 0x10;   // queued at the device

struct SWaveHdr {
    char* pData = nullptr;
    uint32_t nBufferLength = 0;   // bytes: to play, or room to record into
    uint32_t nBytesRecorded = 0;  // capture: bytes the device filled in
    uintptr_t nUser = 0;
    uint32_t nFlags = 0;
    uint32_t nLoops = 1;        // unused: buffers are never looped
    SWaveHdr* pNext = nullptr;  // the device's own link while queued
    uintptr_t nReserved = 0;
};

enum class EWaveDir { In, Out };

// The source the playback device's audio thread takes every frame from. Pull runs on the device's
// audio thread: it must not allocate, wait on a lock another thread holds for long, or log.
class IWavePullSource {
public:
    // Writes up to nFrames interleaved 16-bit frames to pOut and returns how many it wrote
    // (0..nFrames); the device plays silence for the rest.
    virtual int Pull(int16_t* pOut, int nFrames) = 0;

protected:
    virtual ~IWavePullSource() = default;
};

// What a device has seen since its open. Devices fill what they can tell; the rest stays 0.
struct SWavePlayoutStats {
    uint64_t nPeriods = 0;       // device periods served (audio callbacks)
    uint64_t nAudioFrames = 0;   // frames of queued or pulled audio handed to the device
    uint64_t nSilentFrames = 0;  // frames of silence played because nothing was ready
    uint32_t nRunDry = 0;        // times the audio ran out and silence followed
    uint32_t nUnderflows = 0;    // the device itself ran out of data: an audible gap
    uint32_t nOverflows = 0;     // the device had more than it could take, or lost capture data
    int nLatencyUs = 0;          // the stream's latency as the device reported it at the open
};

// One open device. Deleted by Close(); a pointer to it is the device handle in notifications.
class IWaveDevice {
public:
    virtual int Prepare(SWaveHdr* pHdr) = 0;
    virtual int Unprepare(SWaveHdr* pHdr) = 0;
    // Capture: queue for recording. Playback: WAVE_ERR_NOTSUPPORTED (it pulls its frames).
    virtual int Add(SWaveHdr* pHdr) = 0;
    // Capture: begin recording into the queued buffers. Playback: nothing to do.
    virtual int Start() = 0;
    // Stops at once and returns every queued buffer, in queue order. Capture stops recording.
    virtual int Reset() = 0;
    // Returns anything still queued (as Reset), posts the close notification and deletes the
    // device; the pointer is invalid afterwards, also when the result is not 0.
    virtual int Close() = 0;

    // Playback: frames the device took from its source and has not played yet; -1 when the
    // device cannot tell. Any thread.
    virtual int64_t PendingFrames() const { return -1; }
    // Counters since the open. Any thread.
    virtual int GetStats(SWavePlayoutStats& stats) const {
        stats = SWavePlayoutStats{};
        return WAVE_ERR_NOTSUPPORTED;
    }
    // Playback: where the audio thread takes its frames from; null for none (silence). After the
    // call returns the device no longer uses the previous source. The source must stay valid until
    // it is replaced or the device is closed.
    virtual int SetPullSource(IWavePullSource*) { return WAVE_ERR_NOTSUPPORTED; }

protected:
    virtual ~IWaveDevice() = default;
};

// A device as the user sees it: the name it is opened and saved by (stable across restarts and
// re-plugging) and the description shown for it.
struct SWaveDeviceEntry {
    std::string szName;
    std::string szLabel;
};

// A source of devices: the sound server, PortAudio, null, WAV files, or a test's own.
class IWaveBackend {
public:
    virtual ~IWaveBackend() = default;
    virtual const char* Name() const = 0;
    // Opens the default device of that direction. On success *ppDevice is set and the open
    // notification is posted to pQueue; on failure *ppDevice is null.
    virtual int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
                     IWaveDevice** ppDevice) = 0;
    // The names of the devices of that direction, for the user to choose from. A backend with
    // a single device names it after itself.
    virtual int ListDevices(EWaveDir, std::vector<std::string>& aNames) {
        aNames.assign(1, Name());
        return WAVE_OK;
    }
    // The devices with their descriptions; by default each is described by its name.
    virtual int ListDeviceEntries(EWaveDir eDir, std::vector<SWaveDeviceEntry>& aEntries) {
        std::vector<std::string> aNames;
        const int r = ListDevices(eDir, aNames);
        for (const std::string& szName : aNames) {
            aEntries.push_back({szName, szName});
        }
        return r;
    }
    // Changes whenever a device came or went (0 for a backend that cannot tell); any thread.
    virtual uint32_t DeviceGeneration() const { return 0; }
    // Opens the device of that name, as Open; WAVE_ERR_NODEVICE when there is none of that name.
    virtual int OpenNamed(EWaveDir eDir, const std::string& szName, const SWaveFormat& wfx,
                          CMessageQueue* pQueue, IWaveDevice** ppDevice) {
        if (szName != Name()) {
            *ppDevice = nullptr;
            return WAVE_ERR_NODEVICE;
        }
        return Open(eDir, wfx, pQueue, ppDevice);
    }
    // Opens the default while the device of that name is missing; a backend that can tell when
    // a device comes moves the stream to it then.
    virtual int OpenAwaiting(EWaveDir eDir, const std::string&, const SWaveFormat& wfx,
                             CMessageQueue* pQueue, IWaveDevice** ppDevice) {
        return Open(eDir, wfx, pQueue, ppDevice);
    }
};

// The backend picked by TALVANE_AUDIO ("pulse", "portaudio", "null", "wav"), chosen once on
// first use; unset, the sound server's when one answers, else PortAudio. An unknown name gives a
// backend whose opens fail with WAVE_ERR_NODRIVER.
IWaveBackend& DefaultWaveBackend();
// The backend of that name, or null for an unknown name.
IWaveBackend* WaveBackendByName(const char* szName);

IWaveBackend& PulseWaveBackend();  // the sound server the environment names
bool PulseServerAnswers();         // connects PulseWaveBackend; true when the server is up
IWaveBackend& PortAudioWaveBackend();
IWaveBackend& NullWaveBackend();
IWaveBackend& WavFileWaveBackend();

// Handle-style calls, safe on a null device (WAVE_ERR_INVALHANDLE), as on a device that never
// opened. WaveOpen opens the device the user chose (WaveDeviceChoice.h), else the default.
int WaveOpen(IWaveBackend& backend, EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice);
// The buffer-header rules every device shares, called under the device's own lock: a queued
// buffer can be neither prepared, unprepared nor added again; only a prepared one is added.
int PrepareWaveHdr(SWaveHdr* pHdr);
int UnprepareWaveHdr(SWaveHdr* pHdr);
int CheckWaveHdrAddable(const SWaveHdr* pHdr);  // WAVE_OK or the reason it cannot be added

int WavePrepare(IWaveDevice* hDev, SWaveHdr* pHdr);
int WaveUnprepare(IWaveDevice* hDev, SWaveHdr* pHdr);
int WaveAdd(IWaveDevice* hDev, SWaveHdr* pHdr);
int WaveStart(IWaveDevice* hDev);
int WaveReset(IWaveDevice* hDev);
int WaveClose(IWaveDevice* hDev);
int64_t WavePendingFrames(const IWaveDevice* hDev);  // -1 on a null device
int WaveGetStats(const IWaveDevice* hDev, SWavePlayoutStats& stats);
int WaveSetPullSource(IWaveDevice* hDev, IWavePullSource* pSource);
