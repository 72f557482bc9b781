#include "Recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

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
// second, or a link planted under the name) is never opened, so never truncated or followed.
// Readers may open it; a cooperating writer's lock is refused because we hold a read lock for as
// long as the file is open.
int CreateRecordingFile(const std::string& szName) {
    const int fd = open(szName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        close(fd);
        errno = EEXIST;  // another program writes there: the next name
        return -1;
    }
    return fd;
}

// The first free name of a recording: "<time><ext>", else "<time>_2<ext>", "<time>_3<ext>", ...
SRecordingFile CreateFreshRecordingFile(const std::tm& tmLocal, const char* pszExtension) {
    const std::string szFirst = RecordingFileName(tmLocal, pszExtension);
    for (int n = 1; n <= MAX_NAME_SUFFIX; ++n) {
        const std::string szName = NumberedRecordingName(szFirst, n);
        const int fd = CreateRecordingFile(szName);
        if (fd >= 0) {
            return {fd, szName};
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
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
        MainWndPostButtonCheck(ESessionSwitch::Rec, false);
        ctx.m_Rec.writer.Stop();  // the notices come from there, once the files are finished
        return;
    }
    ctx.m_Rec.writer.Stop();  // a writer that ended on a failed write
    const PFNLocalTime pfnNow = g_pfnNow.load();
    const std::tm tmNow = pfnNow != nullptr ? pfnNow() : LocalTimeNow();
    SRecordingFile mp3 = CreateFreshRecordingFile(tmNow, ".mp3");
    if (mp3.fd < 0) {
        return;
    }
    SRecordingFile ogg = CreateFreshRecordingFile(tmNow, ".opus");
    ctx.m_Rec.writer.Start(ctx, ctx.m_Rec.ring, std::move(mp3), std::move(ogg));
    ctx.m_bRecording.store(true);
    MainWndPostButtonCheck(ESessionSwitch::Rec, true);
}

void StopRecording(CSessionContext& ctx) {
    if (ctx.m_bRecording.load()) {
        ToggleRecording(ctx, true);
    }
    ctx.m_Rec.writer.Stop();
}

void RecordReceivedVoice(CSessionContext& ctx, int nType, const uint8_t* pPayload, int nLength) {
    if (!ctx.m_bRecording.load() ||
        (nType != PKT_VOICE_MP3 && nType != PKT_VOICE_OPUS && nType != PKT_VOICE_ADPCM)) {
        return;
    }
    // A server records the channel holder; a stream from another speaker starts afresh.
    const int nSpeaker = ctx.m_bServerMode.load() ? ctx.m_Floor.Holder() : 0;
    ctx.m_Rec.ring.Push(nType, nSpeaker, pPayload, nLength);
}
