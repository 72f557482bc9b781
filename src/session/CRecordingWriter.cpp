#include "CRecordingWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "AdpcmCodec.h"
#include "CRecordRing.h"
#include "DebugLog.h"
#include "FileUtil.h"
#include "MainWindowLink.h"
#include "OpusVoice.h"
#include "PacketTypes.h"
#include "SessionContext.h"

namespace {

constexpr int ADPCM_RATE = 22050;
// 256 samples at 22050 Hz come out as 558 or 559 at 48 kHz; room for the filter's rounding.
constexpr int ADPCM_48K_CAPACITY = 640;

// DebugLog takes integers only; our file names hold digits, '_' and '.', never a '%'.
void LogWithName(const char* pszPrefix, const std::string& szName, const char* pszSuffix,
                 int a = 0) {
    char szFormat[256];
    std::snprintf(szFormat, sizeof szFormat, "%s%s%s", pszPrefix, szName.c_str(), pszSuffix);
    DebugLog(szFormat, a);
}

// Removes the file under its name only while that name still leads to the file we wrote.
void RemoveOwnFile(const SRecordingFile& file) {
    struct stat stOpen {};
    struct stat stNamed {};
    if (fstat(file.fd, &stOpen) == 0 && lstat(file.szName.c_str(), &stNamed) == 0 &&
        stOpen.st_dev == stNamed.st_dev && stOpen.st_ino == stNamed.st_ino) {
        unlink(file.szName.c_str());
    }
}

// Closes the file; removes it first when it holds no sound. The name when kept, else "".
std::string CloseFile(SRecordingFile& file, bool bKeep) {
    std::string szKept;
    if (file.fd >= 0) {
        if (bKeep) {
            szKept = file.szName;
        } else {
            RemoveOwnFile(file);
        }
        close(file.fd);
    }
    file = SRecordingFile{};
    return szKept;
}

}  // namespace

CRecordingWriter::CRecordingWriter() : m_abPayload(new uint8_t[CRecordRing::MAX_PAYLOAD]) {}

CRecordingWriter::~CRecordingWriter() {
    Stop();
}

void CRecordingWriter::Start(CSessionContext& ctx, CRecordRing& ring, SRecordingFile mp3,
                             SRecordingFile ogg) {
    Stop();
    m_pCtx = &ctx;
    m_pRing = &ring;
    m_mp3 = std::move(mp3);
    m_nMp3Bytes = 0;
    m_ogg = std::move(ogg);
    if (m_ogg.fd >= 0 && (m_oggRecorder.Open(m_ogg.fd) != 0 ||
                          (!m_opusDecoder.IsOpen() && m_opusDecoder.Open() != 0) ||
                          m_adpcmTo48k.Open(ADPCM_RATE, OPUS_VOICE_RATE) != 0)) {
        DebugLog(
            "REC: the Ogg Opus encoder cannot be set up; Opus and ADPCM voice are not recorded");
        m_oggRecorder.Close();
        CloseFile(m_ogg, false);
    }
    m_opusDecoder.Reset();
    m_nSpeaker = -1;
    m_nError = 0;
    m_bStop.store(false);
    ring.Discard();  // left over from an earlier recording's last moment
    m_nDroppedAtStart = ring.Dropped();
    m_thread = std::thread(&CRecordingWriter::Run, this);
}

void CRecordingWriter::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_bStop.store(true);
    m_pRing->Wake();
    m_thread.join();
}

void CRecordingWriter::Run() {
    int nType = 0;
    int nSpeaker = 0;
    for (;;) {
        m_pRing->Wait();
        // Read before emptying the ring: what was queued before Stop is still recorded.
        const bool bStop = m_bStop.load();
        int nLength = 0;
        while ((nLength = m_pRing->Pop(nType, nSpeaker, m_abPayload.get())) >= 0) {
            if (!Record(nType, nSpeaker, m_abPayload.get(), nLength)) {
                Finish(true);
                return;
            }
        }
        if (bStop) {
            Finish(false);
            return;
        }
    }
}

bool CRecordingWriter::Record(int nType, int nSpeaker, const uint8_t* pPayload, int nLength) {
    if (nSpeaker != m_nSpeaker) {
        // Each speaker's stream has its own sequence and encoder history.
        m_opusDecoder.Reset();
        m_adpcmTo48k.Reset();
        m_nSpeaker = nSpeaker;
    }
    switch (nType) {
        case PKT_VOICE_MP3:
            return RecordMp3(pPayload, nLength);
        case PKT_VOICE_OPUS:
            return RecordOpus(pPayload, nLength);
        case PKT_VOICE_ADPCM:
            return RecordAdpcm(pPayload, nLength);
        default:
            return true;
    }
}

bool CRecordingWriter::RecordMp3(const uint8_t* pPayload, int nLength) {
    if (m_mp3.fd < 0) {
        return true;
    }
    errno = 0;
    if (!WriteAll(m_mp3.fd, pPayload, static_cast<size_t>(nLength))) {
        m_nError = errno != 0 ? errno : EIO;
        return false;
    }
    m_nMp3Bytes += nLength;
    return true;
}

bool CRecordingWriter::RecordOpus(const uint8_t* pPayload, int nLength) {
    if (m_ogg.fd < 0) {
        return true;
    }
    const int nSamples = m_opusDecoder.Decode({pPayload, static_cast<size_t>(nLength)});
    if (m_oggRecorder.Write(m_opusDecoder.Pcm(), nSamples) != 0) {
        m_nError = m_oggRecorder.Error();
        return false;
    }
    return true;
}

bool CRecordingWriter::RecordAdpcm(const uint8_t* pPayload, int nLength) {
    if (m_ogg.fd < 0) {
        return true;
    }
    int16_t anBlock[ADPCM_BLOCK_SAMPLES];
    int nIn = AdpcmDecodePayload(anBlock, pPayload, nLength);
    if (nIn == 0) {
        return true;
    }
    int16_t an48k[ADPCM_48K_CAPACITY];
    int nOut = 0;
    m_adpcmTo48k.Process(anBlock, nIn, an48k, ADPCM_48K_CAPACITY, nOut);
    if (m_oggRecorder.Write(an48k, nOut) != 0) {
        m_nError = m_oggRecorder.Error();
        return false;
    }
    return true;
}

// Writer thread, at its end: keeps what holds sound, removes the rest and tells the user.
void CRecordingWriter::Finish(bool bFailed) {
    if (bFailed) {
        m_pCtx->m_bRecording.store(false);  // the socket thread stops queuing at once
    }
    if (bFailed && m_mp3.fd >= 0 && ftruncate(m_mp3.fd, m_nMp3Bytes) != 0) {
        m_nMp3Bytes = 0;  // a cut payload would stay at the end: not kept
    }
    const bool bOggSound = m_oggRecorder.Close();
    const std::string szMp3 = CloseFile(m_mp3, m_nMp3Bytes > 0);
    const std::string szOgg = CloseFile(m_ogg, bOggSound);
    const unsigned nDropped = m_pRing->Dropped() - m_nDroppedAtStart;
    if (nDropped != 0) {
        DebugLog("REC: %d received payloads were not recorded: the writer fell behind",
                 static_cast<int>(nDropped));
    }
    if (bFailed) {
        MainWndPostButtonCheck(ESessionSwitch::Rec, false);
        DebugLog("REC: writing the recording failed (errno %d); recording stopped", m_nError);
        std::string szKept = szMp3;
        szKept += !szKept.empty() && !szOgg.empty() ? " " : "";
        szKept += szOgg;
        MainWndShowNotice(ENotice::RecordingStopped, szKept);
        return;
    }
    for (const std::string* pszName : {&szMp3, &szOgg}) {
        if (!pszName->empty()) {
            LogWithName("REC: saved ", *pszName, "");
            MainWndShowNotice(ENotice::RecordingSaved, *pszName);
        }
    }
}
