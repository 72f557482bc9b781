#include "LibraryLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

const char* ProgramDirectory() {
    // Resolved once: the program's location does not change while it runs.
    static const std::string szDir = [] {
        char szPath[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
        if (n <= 0) {
            return std::string();
        }
        std::string szExe(szPath, static_cast<size_t>(n));
        const size_t nSlash = szExe.rfind('/');
        return nSlash == std::string::npos ? std::string() : szExe.substr(0, nSlash);
    }();
    return szDir.c_str();
}

void* LoadProgramLibrary(const char* szName) {
    if (szName == nullptr || *szName == '\0') {
        return nullptr;
    }
    if (std::strchr(szName, '/') != nullptr) {
        return dlopen(szName, RTLD_NOW | RTLD_LOCAL);
    }
    const std::string szDir = ProgramDirectory();
    if (!szDir.empty()) {
        const std::string szBeside = szDir + "/" + szName;
        if (access(szBeside.c_str(), F_OK) == 0) {
            if (void* h = dlopen(szBeside.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                return h;
            }
        }
    }
    return dlopen(szName, RTLD_NOW | RTLD_LOCAL);
}

void* GetLibraryProc(void* hLibrary, const char* szName) {
    return hLibrary != nullptr ? dlsym(hLibrary, szName) : nullptr;
}

void FreeProgramLibrary(void* hLibrary) {
    if (hLibrary != nullptr) {
        dlclose(hLibrary);
    }
}
