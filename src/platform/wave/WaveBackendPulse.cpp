// The sound server's backend over libpulse's threaded main loop. Playback is pulled by the
// server: the stream's write callback has the callback device render what the server asks for
// (the mixer's frames, silence between words), so one stream runs from the open to the close.
// Capture: the read callback copies what the server recorded into a lock-free ring, from which
// the device thread reads. Both streams ask for small buffers, log what the server granted, and
// playback counts the server's own underflow reports. When the connection to the server is
// lost, both streams are opened again once it is back: playback goes on pulling through the
// same device, capture fills the same ring (and reads silence meanwhile).

#include "WaveBackendPulse.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "DebugLog.h"
#include "PulseLink.h"
#include "PulseStream.h"
#include "RepeatLog.h"
#include "TickCount.h"
#include "WaveCallbackDevice.h"
#include "WaveLog.h"
#include "WaveStreamDevice.h"

namespace {

// Playback: the server holds up to TARGET of our audio, buffer and device latency together
// (it granted a 15 ms buffer over a 5 ms sink latency in our runs), and asks for more once
// MINREQ has been played. The stream never waits to refill (no pre-buffer): after a stall of
// this process longer than that the server plays silence and goes on at the same delay, so a
// gap never becomes a lasting step. A smaller target (15 ms) measured no lower delay end to end.
constexpr int PLAYBACK_TARGET_US = 20000;
constexpr int PLAYBACK_MINREQ_US = 5000;
// Capture: the server hands over what it recorded in fragments of this size; 5 ms took about
// 4 ms off the delay end to end against 10 ms.
constexpr int CAPTURE_FRAGMENT_US = 5000;
// Capture ring: a second of audio; a reader away for longer loses the oldest.
constexpr int CAPTURE_RING_US = 1000000;
// A capture read that gets nothing for this long reports a failure (a dead connection).
constexpr int CAPTURE_READ_TIMEOUT_MS = 500;

double NowSeconds() {
    return static_cast<double>(MonotonicNanos()) * 1e-9;
}

// Playback, driven by the server's write callback.
class CPulsePlayStream final : public ICallbackStream, private CPulseStreamBase {
public:
    CPulsePlayStream(CPulseLink& link, const SWaveFormat& wfx, std::string szWanted, bool bAway)
        : CPulseStreamBase(link, EWaveDir::Out, wfx, std::move(szWanted), bAway) {}
    ~CPulsePlayStream() override { Stop(); }

    int Start(CCallbackWaveDevice& device, int64_t& nFirstSampleNs) override;
    void Stop() override {
        m_link.Lock();
        DropStream();
        m_link.Unlock();
    }
    double Now() const override { return NowSeconds(); }
    int LatencyUs() const override { return m_nLatencyUs; }

private:
    bool OpenStream() override;
    void Opened() override { LogGranted(); }
    static void OnWrite(pa_stream* pStream, size_t nBytes, void* pUser);
    static void OnUnderflow(pa_stream*, void* pUser);
    void LogGranted();

    CCallbackWaveDevice* m_pDevice = nullptr;
    int m_nLatencyUs = 0;
    bool m_bUnderflow = false;  // loop thread: reported since the last period
};

int CPulsePlayStream::Start(CCallbackWaveDevice& device, int64_t& nFirstSampleNs) {
    m_pDevice = &device;
    m_link.Lock();
    nFirstSampleNs = MonotonicNanos();
    const bool bReady = OpenStream() && WaitReady();
    if (bReady) {
        LogGranted();
    } else {
        DropStream();
    }
    m_link.Unlock();
    return bReady ? WAVE_OK : WAVE_ERR_ALLOCATED;
}

bool CPulsePlayStream::OpenStream() {
    if (NewStream("Received voice") == nullptr) {
        return false;
    }
    pa_stream_set_write_callback(m_pStream, OnWrite, this);
    pa_stream_set_underflow_callback(m_pStream, OnUnderflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = UsToBytes(m_wfx, PLAYBACK_TARGET_US);
    attr.prebuf = 0;
    attr.minreq = UsToBytes(m_wfx, PLAYBACK_MINREQ_US);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto eFlags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    return pa_stream_connect_playback(m_pStream, ConnectDevice(), &attr, eFlags, nullptr,
                                      nullptr) == 0;
}

void CPulsePlayStream::LogGranted() {
    const pa_buffer_attr* pAttr = pa_stream_get_buffer_attr(m_pStream);
    const char* szDevice = pa_stream_get_device_name(m_pStream);
    if (pAttr == nullptr) {
        return;
    }
    m_nLatencyUs = static_cast<int>(BytesToUs(m_wfx, pAttr->tlength));
    DebugLog("pulse playback: %d Hz, %d ch, tlength %d us, minreq %d us",
             static_cast<int>(m_wfx.nSamplesPerSec), m_wfx.nChannels, m_nLatencyUs,
             static_cast<int>(BytesToUs(m_wfx, pAttr->minreq)));
    DebugLog("pulse playback: prebuf %d us, asked tlength %d us, minreq %d us",
             static_cast<int>(BytesToUs(m_wfx, pAttr->prebuf)), PLAYBACK_TARGET_US,
             PLAYBACK_MINREQ_US);
    WaveLogText("pulse playback: on ", szDevice != nullptr ? szDevice : "?");
}

void CPulsePlayStream::OnUnderflow(pa_stream*, void* pUser) {
    static_cast<CPulsePlayStream*>(pUser)->m_bUnderflow = true;
}

// Loop thread: fills the server's buffer in place. Nothing here allocates or waits.
void CPulsePlayStream::OnWrite(pa_stream* pStream, size_t nBytes, void* pUser) {
    auto* pSelf = static_cast<CPulsePlayStream*>(pUser);
    const size_t nAlign = pSelf->m_wfx.nBlockAlign;
    void* pData = nullptr;
    size_t nGot = nBytes;
    if (pa_stream_begin_write(pStream, &pData, &nGot) < 0 || pData == nullptr) {
        return;
    }
    const int nFrames = static_cast<int>(nGot / nAlign);
    SRenderTime time;
    time.fNow = NowSeconds();
    pa_usec_t nLatency = 0;
    int bNegative = 0;
    const bool bKnown = pa_stream_get_latency(pStream, &nLatency, &bNegative) == 0 && !bNegative;
    time.fDac =
        time.fNow + (bKnown ? static_cast<double>(nLatency) * 1e-6 : pSelf->m_nLatencyUs * 1e-6);
    time.bUnderflow = pSelf->m_bUnderflow;
    pSelf->m_bUnderflow = false;
    pSelf->m_pDevice->Render(static_cast<int16_t*>(pData), nFrames, time);
    pa_stream_write(pStream, pData, static_cast<size_t>(nFrames) * nAlign, nullptr, 0,
                    PA_SEEK_RELATIVE);
}

// Bytes between the loop thread (producer) and the device thread (consumer), without locks.
class CByteRing {
public:
    explicit CByteRing(size_t nMinBytes) {
        size_t n = 1;
        while (n < nMinBytes) {
            n <<= 1;
        }
        m_aData.assign(n, 0);
    }
    size_t Size() const { return m_nTail.load(std::memory_order_acquire) - m_nHead.load(); }
    // Writes all of the bytes or none (false: no room); pData null writes zeros.
    bool Push(const void* pData, size_t nBytes) {
        const size_t nTail = m_nTail.load(std::memory_order_relaxed);
        if (m_aData.size() - (nTail - m_nHead.load(std::memory_order_acquire)) < nBytes) {
            return false;
        }
        const auto* p = static_cast<const uint8_t*>(pData);
        const size_t nMask = m_aData.size() - 1;
        for (size_t i = 0; i < nBytes; ++i) {
            m_aData[(nTail + i) & nMask] = p != nullptr ? p[i] : 0;
        }
        m_nTail.store(nTail + nBytes, std::memory_order_release);
        return true;
    }
    void Pop(void* pOut, size_t nBytes) {
        const size_t nHead = m_nHead.load(std::memory_order_relaxed);
        const size_t nMask = m_aData.size() - 1;
        auto* p = static_cast<uint8_t*>(pOut);
        for (size_t i = 0; i < nBytes; ++i) {
            p[i] = m_aData[(nHead + i) & nMask];
        }
        m_nHead.store(nHead + nBytes, std::memory_order_release);
    }
    void Clear() { m_nHead.store(m_nTail.load(std::memory_order_acquire)); }

private:
    std::vector<uint8_t> m_aData;
    alignas(64) std::atomic<size_t> m_nHead{0};
    alignas(64) std::atomic<size_t> m_nTail{0};
};

// Capture: the read callback fills the ring, the device thread's reads empty it.
class CPulseRecordStream final : public IPcmStream, private CPulseStreamBase {
public:
    CPulseRecordStream(CPulseLink& link, const SWaveFormat& wfx, std::string szWanted, bool bAway)
        : CPulseStreamBase(link, EWaveDir::In, wfx, std::move(szWanted), bAway),
          m_ring(UsToBytes(wfx, CAPTURE_RING_US)) {
        sem_init(&m_semData, 0, 0);
    }
    ~CPulseRecordStream() override {
        m_link.Lock();
        DropStream();
        m_link.Unlock();
        sem_destroy(&m_semData);
    }

    int Connect();
    int Start(int64_t& nFirstSampleNs) override;
    int Read(void* pData, int nFrames) override;
    int Write(const void*, int) override { return WAVE_ERR_NOTSUPPORTED; }
    void Stop() override { Cork(true); }

private:
    bool OpenStream() override;
    void Opened() override;
    static void OnRead(pa_stream* pStream, size_t, void* pUser);
    bool Cork(bool bCork);
    bool WaitForData(int nMs);

    bool m_bCorked = true;  // lock held: stopped, and so opened again corked
    CByteRing m_ring;
    sem_t m_semData;  // posted by the read callback
    std::atomic<uint32_t> m_nLost{0};
    uint32_t m_nLostLogged = 0;  // device thread
    CRepeatLog m_logLost{"waveIn: the reader fell behind, capture lost (%d in all)"};
};

int CPulseRecordStream::Connect() {
    m_link.Lock();
    const bool bReady = OpenStream() && WaitReady();
    if (bReady) {
        Opened();
    } else {
        DropStream();
    }
    m_link.Unlock();
    return bReady ? WAVE_OK : WAVE_ERR_ALLOCATED;
}

bool CPulseRecordStream::OpenStream() {
    if (NewStream("Microphone") == nullptr) {
        return false;
    }
    pa_stream_set_read_callback(m_pStream, OnRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = UsToBytes(m_wfx, CAPTURE_FRAGMENT_US);
    const auto eFlags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (m_bCorked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    return pa_stream_connect_record(m_pStream, ConnectDevice(), &attr, eFlags) == 0;
}

void CPulseRecordStream::Opened() {
    const pa_buffer_attr* pGranted = pa_stream_get_buffer_attr(m_pStream);
    const char* szDevice = pa_stream_get_device_name(m_pStream);
    DebugLog("pulse capture: %d Hz, %d ch, fragment %d us (asked %d us)",
             static_cast<int>(m_wfx.nSamplesPerSec), m_wfx.nChannels,
             pGranted != nullptr ? static_cast<int>(BytesToUs(m_wfx, pGranted->fragsize)) : 0,
             CAPTURE_FRAGMENT_US);
    WaveLogText("pulse capture: on ", szDevice != nullptr ? szDevice : "?");
}

// False when there is no stream and no server to open it again on.
bool CPulseRecordStream::Cork(bool bCork) {
    m_link.Lock();
    m_bCorked = bCork;
    if (m_pStream != nullptr) {
        pa_operation* pOp = pa_stream_cork(m_pStream, bCork ? 1 : 0, nullptr, nullptr);
        if (pOp != nullptr) {
            pa_operation_unref(pOp);
        }
    }
    const bool bOk = m_pStream != nullptr || ServerGone();
    m_link.Unlock();
    return bOk;
}

int CPulseRecordStream::Start(int64_t& nFirstSampleNs) {
    m_ring.Clear();  // what was recorded before this start is not wanted
    const bool bOk = Cork(false);
    nFirstSampleNs = MonotonicNanos();
    return bOk ? WAVE_OK : WAVE_ERR_GENERIC;
}

// Loop thread: copies every recorded fragment (a hole as silence) into the ring.
void CPulseRecordStream::OnRead(pa_stream* pStream, size_t, void* pUser) {
    auto* pSelf = static_cast<CPulseRecordStream*>(pUser);
    const void* pData = nullptr;
    size_t nBytes = 0;
    while (pa_stream_readable_size(pStream) > 0 && pa_stream_peek(pStream, &pData, &nBytes) == 0 &&
           nBytes > 0) {
        if (!pSelf->m_ring.Push(pData, nBytes)) {
            pSelf->m_nLost.fetch_add(1, std::memory_order_relaxed);
        }
        pa_stream_drop(pStream);
    }
    sem_post(&pSelf->m_semData);
}

bool CPulseRecordStream::WaitForData(int nMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += nMs * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    int r;
    while ((r = sem_timedwait(&m_semData, &deadline)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

// While the server is gone, a read waits as long as its frames last and returns silence: the
// capture goes on at its pace and takes the server's audio again once it is back.
int CPulseRecordStream::Read(void* pData, int nFrames) {
    const size_t nBytes = static_cast<size_t>(nFrames) * m_wfx.nBlockAlign;
    while (m_ring.Size() < nBytes) {
        if (ServerGone()) {
            const int nMs = 1 + static_cast<int>(static_cast<int64_t>(nFrames) * 1000 /
                                                 static_cast<int64_t>(m_wfx.nSamplesPerSec));
            if (!WaitForData(nMs) && m_ring.Size() < nBytes) {
                std::memset(pData, 0, nBytes);
                return WAVE_OK;
            }
        } else if (!WaitForData(CAPTURE_READ_TIMEOUT_MS) && !ServerGone()) {
            return WAVE_ERR_GENERIC;
        }
    }
    m_ring.Pop(pData, nBytes);
    for (const uint32_t nAll = m_nLost.load(); m_nLostLogged < nAll;) {
        m_logLost.Log(static_cast<int>(++m_nLostLogged));
    }
    return WAVE_OK;
}

// Saved choices from the PortAudio backend that meant the sound server's default.
bool IsPortAudioDefaultName(const std::string& szName) {
    return szName == "ALSA: pulse" || szName == "ALSA: default" || szName == "ALSA: sysdefault" ||
           szName == "ALSA: pipewire";
}

class CPulseWaveBackend : public IWaveBackend {
public:
    explicit CPulseWaveBackend(std::string szServer) : m_link(std::move(szServer)) {}
    const char* Name() const override { return "pulse"; }
    bool Connect() { return m_link.Connect(); }

    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override {
        return OpenOn(eDir, "", false, wfx, pQueue, ppDevice);
    }
    int OpenAwaiting(EWaveDir eDir, const std::string& szName, const SWaveFormat& wfx,
                     CMessageQueue* pQueue, IWaveDevice** ppDevice) override {
        return OpenOn(eDir, IsPortAudioDefaultName(szName) ? "" : szName, true, wfx, pQueue,
                      ppDevice);
    }
    int ListDevices(EWaveDir eDir, std::vector<std::string>& aNames) override {
        std::vector<SWaveDeviceEntry> aEntries;
        const int r = ListDeviceEntries(eDir, aEntries);
        for (const SWaveDeviceEntry& entry : aEntries) {
            aNames.push_back(entry.szName);
        }
        return r;
    }
    int ListDeviceEntries(EWaveDir eDir, std::vector<SWaveDeviceEntry>& aEntries) override {
        if (!m_link.Connect()) {
            return WAVE_ERR_NODRIVER;
        }
        const std::vector<SWaveDeviceEntry> aListed = m_link.Devices(eDir);
        aEntries.insert(aEntries.end(), aListed.begin(), aListed.end());
        return WAVE_OK;
    }
    uint32_t DeviceGeneration() const override { return m_link.Generation(); }

    int OpenNamed(EWaveDir eDir, const std::string& szName, const SWaveFormat& wfx,
                  CMessageQueue* pQueue, IWaveDevice** ppDevice) override {
        *ppDevice = nullptr;
        if (!m_link.Connect()) {
            return WAVE_ERR_NODRIVER;
        }
        if (IsPortAudioDefaultName(szName)) {
            return OpenOn(eDir, "", false, wfx, pQueue, ppDevice);
        }
        const std::string szFound = m_link.FindDevice(eDir, szName);
        if (szFound.empty()) {
            return WAVE_ERR_NODEVICE;
        }
        return OpenOn(eDir, szFound, false, wfx, pQueue, ppDevice);
    }

private:
    int OpenOn(EWaveDir eDir, const std::string& szWanted, bool bAway, const SWaveFormat& wfx,
               CMessageQueue* pQueue, IWaveDevice** ppDevice) {
        *ppDevice = nullptr;
        if (wfx.nBitsPerSample != 16 || wfx.nChannels > PA_CHANNELS_MAX) {
            return WAVE_ERR_BADFORMAT;
        }
        if (!m_link.Connect()) {
            return WAVE_ERR_NODRIVER;
        }
        if (eDir == EWaveDir::Out) {
            return OpenCallbackWaveDevice(
                wfx, pQueue, std::make_unique<CPulsePlayStream>(m_link, wfx, szWanted, bAway),
                ppDevice);
        }
        auto pStream = std::make_unique<CPulseRecordStream>(m_link, wfx, szWanted, bAway);
        if (const int r = pStream->Connect(); r != WAVE_OK) {
            return r;
        }
        return OpenStreamWaveDevice(eDir, wfx, pQueue, std::move(pStream), ppDevice);
    }

    CPulseLink m_link;
};

CPulseWaveBackend& SharedPulseBackend() {
    static CPulseWaveBackend s_backend("");
    return s_backend;
}

}  // namespace

IWaveBackend& PulseWaveBackend() {
    return SharedPulseBackend();
}

bool PulseServerAnswers() {
    return SharedPulseBackend().Connect();
}

std::unique_ptr<IWaveBackend> MakePulseWaveBackend(const std::string& szServer) {
    return std::make_unique<CPulseWaveBackend>(szServer);
}
