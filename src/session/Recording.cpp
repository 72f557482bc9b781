#include "Recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "COggOpusRecorder.h"
#include "FileUtil.h"
#include "MainWindowLink.h"
#include "PacketTypes.h"
#include "SessionContext.h"

namespace {

std::atomic<PFNLocalTime> g_pfnNow{nullptr};

std::tm LocalTimeNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tmLocal{};
    localtime_r(&t, &tmLocal);
    return tmLocal;
}

// Write access, created anew or truncated. Readers may open it; a cooperating writer's lock is
// refused because we hold a read lock for as long as the file is open. The lock is taken before
// truncating, so a file another program is writing under its lock is left alone.
int CreateRecordingFile(const std::string& szName) {
    const int fd = open(szName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

constexpr int MAX_OPUS_NAME_ATTEMPTS = 100;

// Takes a name no file has yet (created empty, so that no one else takes it meanwhile) and opens
// the recorder on it. Leaves szOpusPath empty when that fails: Opus voice is then not recorded.
void OpenOpusRecording(SRecordingState& rec, const std::tm& tmLocal) {
    rec.szOpusPath.clear();
    rec.bOpusWritten.store(false);
    for (int nAttempt = 1; nAttempt <= MAX_OPUS_NAME_ATTEMPTS; ++nAttempt) {
        const std::string szName = OpusRecordingFileName(tmLocal, nAttempt);
        const int fd = open(szName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return;
        }
        close(fd);
        if (rec.opusRecorder.Open(szName) != 0) {
            unlink(szName.c_str());
            return;
        }
        rec.szOpusPath = szName;
        return;
    }
}

void CloseOpusRecording(SRecordingState& rec) {
    rec.opusRecorder.Close();
    if (!rec.szOpusPath.empty() && !rec.bOpusWritten.load()) {
        unlink(rec.szOpusPath.c_str());  // no Opus voice came: no empty file left behind
    }
    rec.szOpusPath.clear();
}

}  // namespace

std::string OpusRecordingFileName(const std::tm& tmLocal, int nAttempt) {
    if (nAttempt <= 1) {
        return OggOpusRecordingFileName(tmLocal);
    }
    char szName[64];
    std::snprintf(szName, sizeof szName, "%04d%02d%02d_%02d%02d%02d-%d.opus",
                  tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour,
                  tmLocal.tm_min, tmLocal.tm_sec, nAttempt);
    return szName;
}

std::string RecordingFileName(const std::tm& tmLocal) {
    char szName[64];
    std::snprintf(szName, sizeof szName, "%04d%02d%02d_%02d%02d%02d.mp3", tmLocal.tm_year + 1900,
                  tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min,
                  tmLocal.tm_sec);
    return szName;
}

void SetRecordingClock(PFNLocalTime pfnNow) {
    g_pfnNow.store(pfnNow);
}

void ToggleRecording(CSessionContext& ctx, bool bForceOff) {
    if (ctx.m_bRecording.load() || bForceOff) {
        ctx.m_bRecording.store(false);
        MainWndPostButtonCheck(IDC_REC, false);
        {
            std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
            if (ctx.m_Rec.hRecFile >= 0) {
                close(ctx.m_Rec.hRecFile);
                ctx.m_Rec.hRecFile = -1;
            }
        }
        CloseOpusRecording(ctx.m_Rec);
        return;
    }
    const PFNLocalTime pfnNow = g_pfnNow.load();
    const std::tm tmNow = pfnNow != nullptr ? pfnNow() : LocalTimeNow();
    const std::string szName = RecordingFileName(tmNow);
    const int fd = CreateRecordingFile(szName);
    if (fd < 0) {
        return;
    }
    OpenOpusRecording(ctx.m_Rec, tmNow);
    {
        std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
        ctx.m_Rec.hRecFile = fd;
    }
    ctx.m_bRecording.store(true);
    MainWndPostButtonCheck(IDC_REC, true);
}

void StopRecording(CSessionContext& ctx) {
    if (ctx.m_bRecording.load()) {
        ToggleRecording(ctx, true);
    }
}

void WriteRecording(CSessionContext& ctx, const uint8_t* pData, int nLength) {
    if (!ctx.m_bRecording.load() || pData == nullptr || nLength <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
    if (ctx.m_Rec.hRecFile >= 0) {
        // A full disk loses this payload; the next one is tried again.
        WriteAll(ctx.m_Rec.hRecFile, pData, static_cast<size_t>(nLength));
    }
}

void WriteOpusRecording(CSessionContext& ctx, const int16_t* pSamples, int nSamples) {
    if (!ctx.m_bRecording.load() || pSamples == nullptr || nSamples <= 0) {
        return;
    }
    if (ctx.m_Rec.opusRecorder.Write(pSamples, nSamples) == 0) {
        ctx.m_Rec.bOpusWritten.store(true);
    }
}

void RecordReceivedVoice(CSessionContext& ctx, int nType, const uint8_t* pPayload, int nLength) {
    if (nType == PKT_VOICE_MP3) {
        WriteRecording(ctx, pPayload, nLength);
    }
}
