/*
 * Takes an exclusive, non-blocking flock on the current folder's own descriptor and keeps that
 * descriptor in a function-local static, so a later call refreshes szFolder and returns true
 * without locking again.
 */
#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "DebugLog.h"

bool LockWorkingFolder(std::string& szFolder) {
    char szPath[4096];
    szFolder = getcwd(szPath, sizeof szPath) != nullptr ? szPath : ".";
    // Kept open until the process ends: closing it would release the lock.
    static int s_fdFolder = -1;
    if (s_fdFolder >= 0) {
        return true;
    }
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        DebugLog("folder lock: the folder cannot be opened (errno %d)", errno);
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int nError = errno;
        close(fd);
        // Only EWOULDBLOCK means another process holds the lock; any other error counts as a
        // folder without locking.
        if (nError == EWOULDBLOCK) {
            return false;
        }
        DebugLog("folder lock: not available here (errno %d)", nError);
        return true;
    }
    s_fdFolder = fd;
    return true;
}
