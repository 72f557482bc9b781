#include "Recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// The first free name: "<time>.mp3", else "<time>_2.mp3", "<time>_3.mp3", ...
int CreateFreshRecordingFile(const std::string& szName) {
    int fd = CreateRecordingFile(szName);
    const std::string szStem = szName.substr(0, szName.rfind('.'));
    for (int n = 2; fd < 0 && errno == EEXIST && n <= MAX_NAME_SUFFIX; ++n) {
        fd = CreateRecordingFile(szStem + "_" + std::to_string(n) + ".mp3");
    }
    return fd;
}

// Closes the file; the caller holds lockRec.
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

}  // namespace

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
        std::string szSaved;
        {
            std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
            szSaved = CloseRecordingFile(ctx.m_Rec);
        }
        // Told outside the lock: the socket thread's writes wait on it.
        if (!szSaved.empty()) {
            MainWndShowNotice(ENotice::RecordingSaved, szSaved);
        }
        return;
    }
    const PFNLocalTime pfnNow = g_pfnNow.load();
    const std::string szName = RecordingFileName(pfnNow != nullptr ? pfnNow() : LocalTimeNow());
    const int fd = CreateFreshRecordingFile(szName);
    if (fd < 0) {
        return;
    }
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

void RecordReceivedVoice(CSessionContext& ctx, int nType, const uint8_t* pPayload, int nLength) {
    if (nType == PKT_VOICE_MP3) {
        WriteRecording(ctx, pPayload, nLength);
    }
}
