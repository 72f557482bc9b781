#include "Recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "MainWindowLink.h"
#include "Packet.h"
#include "SessionState.h"

namespace {

std::mutex g_lockRec;  // around every write and the close
int g_hRecFile = -1;   // the open recording, -1 when none; under g_lockRec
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

void WriteAll(int fd, const uint8_t* pData, size_t nLength) {
    while (nLength > 0) {
        const ssize_t n = write(fd, pData, nLength);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a full disk or another error: this payload is lost, the next one tried
        }
        pData += n;
        nLength -= static_cast<size_t>(n);
    }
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

void ToggleRecording(bool bForceOff) {
    if (g_bRecording.load() || bForceOff) {
        g_bRecording.store(false);
        MainWndPostButtonCheck(IDC_REC, false);
        std::lock_guard<std::mutex> guard(g_lockRec);
        if (g_hRecFile >= 0) {
            close(g_hRecFile);
            g_hRecFile = -1;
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
        std::lock_guard<std::mutex> guard(g_lockRec);
        g_hRecFile = fd;
    }
    g_bRecording.store(true);
    MainWndPostButtonCheck(IDC_REC, true);
}

void StopRecording() {
    if (g_bRecording.load()) {
        ToggleRecording(true);
    }
}

void WriteRecording(const uint8_t* pData, int nLength) {
    if (!g_bRecording.load() || pData == nullptr || nLength <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lockRec);
    if (g_hRecFile >= 0) {
        WriteAll(g_hRecFile, pData, static_cast<size_t>(nLength));
    }
}

void RecordReceivedVoice(int nType, const uint8_t* pPayload, int nLength) {
    if (nType == PKT_VOICE_MP3) {
        WriteRecording(pPayload, nLength);
    }
}
