#include "FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

bool WriteAll(int fd, const void* pData, size_t nLength) {
    const char* p = static_cast<const char*>(pData);
    while (nLength > 0) {
        const ssize_t n = write(fd, p, nLength);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        nLength -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& szPath, std::string_view data) {
    std::string szTemp = szPath + ".XXXXXX";
    const int fd = mkostemp(szTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    fchmod(fd, stat(szPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool bOk = WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    bOk = close(fd) == 0 && bOk;
    if (!bOk || std::rename(szTemp.c_str(), szPath.c_str()) != 0) {
        unlink(szTemp.c_str());
        return false;
    }
    SyncFolder(FolderOf(szPath));
    return true;
}
