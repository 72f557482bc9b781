#include "Recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "COggOpusRecorder.h"
#include "Cp932.h"
#include "FileUtil.h"
#include "MainWindowLink.h"
#include "PacketTypes.h"
#include "SessionContext.h"

namespace {

constexpr int MAX_NAME_SUFFIX = 99;

std::atomic<PFNLocalTime> g_pfnNow{nullptr};

std::tm LocalTimeNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tmLocal{};
    localtime_r(&t, &tmLocal);
    return tmLocal;
}

// Write access to a new file: an existing one (an earlier recording started within the same
// second) is never opened, so never truncated. Readers may open it; a cooperating writer's lock
// is refused because we hold a read lock for as long as the file is open.
int CreateRecordingFile(const std::string& szName) {
    const int fd = open(szName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first free name: "<time>.mp3", else "<time>_2.mp3", "<time>_3.mp3", ...; szName gets it.
int CreateFreshRecordingFile(std::string& szName) {
    const std::string szFirst = szName;
    int fd = CreateRecordingFile(szName);
    for (int n = 2; fd < 0 && errno == EEXIST && n <= MAX_NAME_SUFFIX; ++n) {
        szName = NumberedRecordingName(szFirst, n);
        fd = CreateRecordingFile(szName);
    }
    return fd;
}

// Closes the open recording; its file name, or "" when none was open. Under rec.lockRec.
std::string CloseRecordingFile(SRecordingState& rec) {
    std::string szName;
    if (rec.hRecFile >= 0) {
        close(rec.hRecFile);
        rec.hRecFile = -1;
        szName.swap(rec.szRecName);
    }
    return szName;
}

// Takes a name no file has yet (created empty, so that no one else takes it meanwhile) and opens
// the recorder on it. Leaves szOpusPath empty when that fails: Opus voice is then not recorded.
void OpenOpusRecording(SRecordingState& rec, const std::tm& tmLocal) {
    rec.szOpusPath.clear();
    rec.bOpusWritten.store(false);
    for (int nAttempt = 1; nAttempt <= MAX_NAME_SUFFIX; ++nAttempt) {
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

std::string RecordingFileName(const std::tm& tmLocal, const char* pszExtension) {
    char szName[64];
    std::snprintf(szName, sizeof szName, "%04d%02d%02d_%02d%02d%02d%s", tmLocal.tm_year + 1900,
                  tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min,
                  tmLocal.tm_sec, pszExtension);
    return szName;
}

std::string NumberedRecordingName(const std::string& szName, int n) {
    if (n <= 1) {
        return szName;
    }
    const size_t nDot = szName.rfind('.');
    return szName.substr(0, nDot) + "_" + std::to_string(n) + szName.substr(nDot);
}

std::string OpusRecordingFileName(const std::tm& tmLocal, int nAttempt) {
    return NumberedRecordingName(RecordingFileName(tmLocal, ".opus"), nAttempt);
}

void SetRecordingClock(PFNLocalTime pfnNow) {
    g_pfnNow.store(pfnNow);
}

void ToggleRecording(CSessionContext& ctx, bool bForceOff) {
    if (ctx.m_bRecording.load() || bForceOff) {
        ctx.m_bRecording.store(false);
        MainWndPostButtonCheck(IDC_REC, false);
        std::string szSaved;
        {
            std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
            szSaved = CloseRecordingFile(ctx.m_Rec);
        }
        // Told outside the lock: the socket thread's writes wait on it.
        if (!szSaved.empty()) {
            MainWndShowNotice(ENotice::RecordingSaved, szSaved);
        }
        CloseOpusRecording(ctx.m_Rec);
        return;
    }
    const PFNLocalTime pfnNow = g_pfnNow.load();
    const std::tm tmNow = pfnNow != nullptr ? pfnNow() : LocalTimeNow();
    std::string szName = RecordingFileName(tmNow);
    const int fd = CreateFreshRecordingFile(szName);
    if (fd < 0) {
        return;
    }
    OpenOpusRecording(ctx.m_Rec, tmNow);
    {
        std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
        ctx.m_Rec.hRecFile = fd;
        ctx.m_Rec.szRecName = szName;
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
    int nError = 0;
    {
        std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
        if (ctx.m_Rec.hRecFile < 0 ||
            WriteAll(ctx.m_Rec.hRecFile, pData, static_cast<size_t>(nLength))) {
            return;
        }
        // A full disk: the recording ends here rather than leave holes in it.
        nError = errno;
        ctx.m_bRecording.store(false);
        CloseRecordingFile(ctx.m_Rec);
    }
    MainWndPostButtonCheck(IDC_REC, false);
    char szReason[128];
    char szText[256];
    std::snprintf(szText, sizeof szText, "録音ファイルに書き込めません (%s)。\n録音を止めました。",
                  strerror_r(nError, szReason, sizeof szReason));
    MainWndShowMessage(Utf8ToCp932(szText), EMessageIcon::Warning);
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
