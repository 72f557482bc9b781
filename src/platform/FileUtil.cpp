#include "FileUtil.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

std::string FolderOf(const std::string& szPath) {
    const size_t nSlash = szPath.rfind('/');
    if (nSlash == std::string::npos) {
        return ".";
    }
    return nSlash == 0 ? "/" : szPath.substr(0, nSlash);
}

// A rename is only durable once the folder that holds the name is on disk too.
void SyncFolder(const std::string& szFolder) {
    const int fd = open(szFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A new file beside szPath, created exclusively with nMode less the umask (mkostemp would fix
// 0600 and hide what the umask asks for). Returns the descriptor and its name, or -1.
int CreateTemporary(const std::string& szPath, mode_t nMode, std::string& szTemp) {
    for (int nTry = 0; nTry < 100; ++nTry) {
        uint64_t nRandom = 0;
        if (getrandom(&nRandom, sizeof nRandom, 0) != sizeof nRandom) {
            return -1;
        }
        char szSuffix[24];
        std::snprintf(szSuffix, sizeof szSuffix, ".%016llx",
                      static_cast<unsigned long long>(nRandom));
        szTemp = szPath + szSuffix;
        const int fd =
            open(szTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

CResult WriteAll(int fd, const void* pData, size_t nLength) {
    const char* p = static_cast<const char*>(pData);
    while (nLength > 0) {
        const ssize_t n = write(fd, p, nLength);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return CResult::Failure(n < 0 ? errno : ENOSPC, "cannot write");
        }
        p += n;
        nLength -= static_cast<size_t>(n);
    }
    return {};
}

CResult ReplaceFileAtomically(const std::string& szPath, std::string_view data,
                              EFileAccess eAccess) {
    const bool bPrivate = eAccess == EFileAccess::Private;
    std::string szTemp;
    const int fd = CreateTemporary(szPath, bPrivate ? 0600 : 0666, szTemp);
    if (fd < 0) {
        return CResult::Failure(errno, "cannot create a temporary file");
    }
    // An existing target keeps its bits; a new one has what the umask left of the mode asked.
    struct stat st {};
    CResult result;
    if (stat(szPath.c_str(), &st) == 0 &&
        fchmod(fd, st.st_mode & (bPrivate ? 07700 : 07777)) != 0) {
        result = CResult::Failure(errno, "cannot set the mode");
    }
    if (result) {
        result = WriteAll(fd, data.data(), data.size());
    }
    if (result && fsync(fd) != 0) {
        result = CResult::Failure(errno, "cannot flush");
    }
    if (close(fd) != 0 && result) {
        result = CResult::Failure(errno, "cannot close");
    }
    if (result && std::rename(szTemp.c_str(), szPath.c_str()) != 0) {
        result = CResult::Failure(errno, "cannot rename");
    }
    if (!result) {
        const int nError = result.Code();
        unlink(szTemp.c_str());
        errno = nError;  // what the caller may still look at
        return result;
    }
    SyncFolder(FolderOf(szPath));
    return {};
}
