#include "Recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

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
            if (ctx.m_Rec.hRecFile >= 0) {
                close(ctx.m_Rec.hRecFile);
                ctx.m_Rec.hRecFile = -1;
                szSaved.swap(ctx.m_Rec.szRecName);
            }
        }
        // Told outside the lock: the socket thread's writes wait on it.
        if (!szSaved.empty()) {
            MainWndShowNotice(ENotice::RecordingSaved, szSaved);
        }
        return;
    }
    const PFNLocalTime pfnNow = g_pfnNow.load();
    const std::string szName = RecordingFileName(pfnNow != nullptr ? pfnNow() : LocalTimeNow());
    const int fd = CreateRecordingFile(szName);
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
    std::lock_guard<std::mutex> guard(ctx.m_Rec.lockRec);
    if (ctx.m_Rec.hRecFile >= 0) {
        // A full disk loses this payload; the next one is tried again.
        WriteAll(ctx.m_Rec.hRecFile, pData, static_cast<size_t>(nLength));
    }
}

void RecordReceivedVoice(CSessionContext& ctx, int nType, const uint8_t* pPayload, int nLength) {
    if (nType == PKT_VOICE_MP3) {
        WriteRecording(ctx, pPayload, nLength);
    }
}
