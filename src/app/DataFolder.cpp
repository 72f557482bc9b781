/*
 * Works out the per-user data folder and, when the launcher asks, creates it and makes it the
 * working directory.
 */
#include "DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Makes each missing folder of the path, as mkdir -p; only the last one is private.
bool MakeFolders(char* pszPath) {
    // The scan starts after the first character so the root "/" is never passed to mkdir. Each '/'
    // is cut off in turn to create that prefix, then put back, so the buffer must be writable.
    for (char* p = pszPath + 1; *p != '\0'; ++p) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        const bool bOk = mkdir(pszPath, 0755) == 0 || errno == EEXIST;
        *p = '/';
        if (!bOk) {
            return false;
        }
    }
    // The final folder is created with mode 0700, its parents with 0755. A folder that already
    // exists counts as success.
    return mkdir(pszPath, 0700) == 0 || errno == EEXIST;
}

}  // namespace

// Only absolute values are used. For example, HOME=/home/u with no XDG_DATA_HOME gives
// /home/u/.local/share/talvane. If neither variable is usable, or the path does not fit in the
// buffer, the result is empty.
const char* DataFolderPath(char* pszOut, unsigned nOutSize) {
    const char* pszXdg = std::getenv("XDG_DATA_HOME");
    const char* pszHome = std::getenv("HOME");
    int n = -1;
    if (pszXdg != nullptr && pszXdg[0] == '/') {
        n = std::snprintf(pszOut, nOutSize, "%s/talvane", pszXdg);
    } else if (pszHome != nullptr && pszHome[0] == '/') {
        n = std::snprintf(pszOut, nOutSize, "%s/.local/share/talvane", pszHome);
    }
    if (n < 0 || static_cast<unsigned>(n) >= nOutSize) {
        pszOut[0] = '\0';
    }
    return pszOut;
}

int EnterDataFolder() {
    const char* pszAsked = std::getenv(ENV_IN_DATA_HOME);
    // Only the exact value "1" asks for the folder.
    if (pszAsked == nullptr || std::strcmp(pszAsked, "1") != 0) {
        return 1;
    }
    char szPath[4096];
    DataFolderPath(szPath, sizeof szPath);
    if (szPath[0] == '\0' || !MakeFolders(szPath) || chdir(szPath) != 0) {
        // Too early for the log: nothing is set up yet.
        std::fprintf(stderr,
                     "talvane: cannot use the folder %s; staying in the working directory\n",
                     szPath);
        return -1;
    }
    return 0;
}
