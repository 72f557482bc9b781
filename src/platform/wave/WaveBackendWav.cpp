// The WAV backend: capture reads the 16-bit PCM file named by TALVANE_AUDIO_IN (from its start at
// each open, silence after its end); playback writes everything played to TALVANE_AUDIO_OUT as
// one continuous timeline from the open (silence while starved, in ~1 ms steps). Both are paced
// in real time. The output header is rewritten about once a second and at close, so the file is
// complete after an orderly exit and nearly so after a crash.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "DebugLog.h"
#include "Pacer.h"
#include "WavFile.h"
#include "WaveLog.h"
#include "WaveStreamDevice.h"

namespace {

const char* EnvPath(const char* szName) {
    const char* sz = std::getenv(szName);
    return sz != nullptr && *sz != '\0' ? sz : nullptr;
}

class CWavInStream : public IPcmStream {
public:
    CWavInStream(const SWaveFormat& wfx, FILE* pFile, uint32_t nDataBytes)
        : m_wfx(wfx), m_pFile(pFile), m_nLeft(nDataBytes) {}
    ~CWavInStream() override {
        if (m_pFile != nullptr) {
            std::fclose(m_pFile);
        }
    }

    int Start(int64_t& nFirstSampleNs) override {
        nFirstSampleNs = m_pacer.Begin(m_wfx.nSamplesPerSec);
        return WAVE_OK;
    }
    int Read(void* pData, int nFrames) override {
        m_pacer.Advance(nFrames);
        const size_t nWant = static_cast<size_t>(nFrames) * m_wfx.nBlockAlign;
        size_t nGot = 0;
        if (m_pFile != nullptr && m_nLeft > 0) {
            const size_t nAsk = nWant < m_nLeft ? nWant : m_nLeft;
            nGot = std::fread(pData, 1, nAsk, m_pFile);
            m_nLeft = nGot == nAsk ? m_nLeft - static_cast<uint32_t>(nGot) : 0;
        }
        std::memset(static_cast<char*>(pData) + nGot, 0, nWant - nGot);
        return WAVE_OK;
    }
    int Write(const void*, int) override { return WAVE_ERR_INVALPARAM; }
    void Stop() override {}

private:
    SWaveFormat m_wfx;
    FILE* m_pFile;     // null: no input file named, silence
    uint32_t m_nLeft;  // sample bytes not yet read
    CPacer m_pacer;
};

class CWavOutStream : public IPcmStream {
public:
    CWavOutStream(const SWaveFormat& wfx, FILE* pFile) : m_wfx(wfx), m_pFile(pFile) {}
    ~CWavOutStream() override {
        if (m_pFile != nullptr) {
            WriteHeader();
            std::fclose(m_pFile);
        }
    }

    int Start(int64_t& nFirstSampleNs) override {
        nFirstSampleNs = m_pacer.Begin(m_wfx.nSamplesPerSec);
        return WAVE_OK;
    }
    int Read(void*, int) override { return WAVE_ERR_INVALPARAM; }
    int Write(const void* pData, int nFrames) override {
        if (m_pFile != nullptr) {
            const size_t nBytes = static_cast<size_t>(nFrames) * m_wfx.nBlockAlign;
            if (std::fwrite(pData, 1, nBytes, m_pFile) == nBytes && m_nDataBytes < kMaxData) {
                m_nDataBytes += static_cast<uint32_t>(nBytes);
            }
            if (m_nDataBytes - m_nHeaderBytes >= m_wfx.nAvgBytesPerSec) {
                WriteHeader();
            }
        }
        m_pacer.Advance(nFrames);
        return WAVE_OK;
    }
    void Stop() override {
        if (m_pFile != nullptr) {
            WriteHeader();
        }
    }
    // The file's timeline needs its silence, in 1 ms steps so that voice starts on time; with
    // no file nothing needs it and an idle device sleeps, as the null one does.
    int IdleFillFrames() const override {
        if (m_pFile == nullptr) {
            return 0;
        }
        const int n = static_cast<int>(m_wfx.nSamplesPerSec / 1000);
        return n > 0 ? n : 1;
    }

private:
    // The header's 32-bit sizes stop counting past 4 GB; the samples still go on.
    static constexpr uint32_t kMaxData = 0xFFFFFFFFu - 64;

    void WriteHeader() {
        uint8_t aHeader[WAV_HEADER_BYTES];
        BuildWavHeader(aHeader, m_wfx, m_nDataBytes);
        const long nAt = std::ftell(m_pFile);
        std::fseek(m_pFile, 0, SEEK_SET);
        std::fwrite(aHeader, 1, sizeof aHeader, m_pFile);
        std::fseek(m_pFile, nAt, SEEK_SET);
        std::fflush(m_pFile);
        m_nHeaderBytes = m_nDataBytes;
    }

    SWaveFormat m_wfx;
    FILE* m_pFile;  // null: no output file named, discard
    uint32_t m_nDataBytes = 0;
    uint32_t m_nHeaderBytes = 0;  // data size the header on disk states
    CPacer m_pacer;
};

bool Is16BitPcm(const SWaveFormat& wfx) {
    return wfx.nFormatTag == WAVE_FORMAT_PCM && wfx.nBitsPerSample == 16;
}

int OpenInput(const SWaveFormat& wfx, std::unique_ptr<IPcmStream>& pStream) {
    const char* szPath = EnvPath("TALVANE_AUDIO_IN");
    if (szPath == nullptr) {
        DebugLog("WAV backend: TALVANE_AUDIO_IN is not set, capture yields silence");
        pStream = std::make_unique<CWavInStream>(wfx, nullptr, 0);
        return WAVE_OK;
    }
    FILE* pFile = std::fopen(szPath, "rb");
    if (pFile == nullptr) {
        WaveLogText("WAV backend: cannot open TALVANE_AUDIO_IN ", szPath);
        return WAVE_ERR_NODEVICE;
    }
    SWavInput input;
    int r = ReadWavHeader(pFile, input);
    if (r == WAVE_OK &&
        (input.wfx.nChannels != wfx.nChannels || input.wfx.nSamplesPerSec != wfx.nSamplesPerSec ||
         input.wfx.nBitsPerSample != wfx.nBitsPerSample)) {
        DebugLog("WAV backend: input file has %d ch %d Hz %d bit, the device was opened with %d ch",
                 input.wfx.nChannels, static_cast<int>(input.wfx.nSamplesPerSec),
                 input.wfx.nBitsPerSample, wfx.nChannels);
        r = WAVE_ERR_BADFORMAT;
    }
    if (r == WAVE_OK && std::fseek(pFile, input.nDataOffset, SEEK_SET) != 0) {
        r = WAVE_ERR_BADFORMAT;
    }
    if (r != WAVE_OK) {
        WaveLogText("WAV backend: not a matching 16-bit PCM WAV file: ", szPath);
        std::fclose(pFile);
        return r;
    }
    pStream = std::make_unique<CWavInStream>(wfx, pFile, input.nDataBytes);
    return WAVE_OK;
}

int OpenOutput(const SWaveFormat& wfx, std::unique_ptr<IPcmStream>& pStream) {
    const char* szPath = EnvPath("TALVANE_AUDIO_OUT");
    FILE* pFile = nullptr;
    if (szPath == nullptr) {
        DebugLog("WAV backend: TALVANE_AUDIO_OUT is not set, playback is discarded");
    } else if ((pFile = std::fopen(szPath, "w+b")) == nullptr) {
        WaveLogText("WAV backend: cannot create TALVANE_AUDIO_OUT ", szPath);
        return WAVE_ERR_NODEVICE;
    } else {
        uint8_t aHeader[WAV_HEADER_BYTES];
        BuildWavHeader(aHeader, wfx, 0);
        std::fwrite(aHeader, 1, sizeof aHeader, pFile);
    }
    pStream = std::make_unique<CWavOutStream>(wfx, pFile);
    return WAVE_OK;
}

class CWavWaveBackend : public IWaveBackend {
public:
    const char* Name() const override { return "wav"; }
    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override {
        *ppDevice = nullptr;
        if (!Is16BitPcm(wfx)) {
            return WAVE_ERR_BADFORMAT;
        }
        std::unique_ptr<IPcmStream> pStream;
        const int r = eDir == EWaveDir::In ? OpenInput(wfx, pStream) : OpenOutput(wfx, pStream);
        if (r != WAVE_OK) {
            return r;
        }
        return OpenStreamWaveDevice(eDir, wfx, pQueue, std::move(pStream), ppDevice);
    }
};

}  // namespace

IWaveBackend& WavFileWaveBackend() {
    static CWavWaveBackend s_backend;
    return s_backend;
}
