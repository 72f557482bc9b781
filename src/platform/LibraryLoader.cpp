#include "LibraryLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "DebugLog.h"

namespace {

// A line with outside text (a path, a loader message): DebugLog reads '%' as a directive.
void LogText(const std::string& szLine) {
    std::string szFormat;
    for (char c : szLine) {
        szFormat += c == '%' ? std::string("%%") : std::string(1, c);
    }
    DebugLog(szFormat.c_str());
}

bool ReadAt(int fd, void* pBuf, size_t nBytes, off_t nAt) {
    return pread(fd, pBuf, nBytes, nAt) == static_cast<ssize_t>(nBytes);
}

// The machine this program was built for, from its own ELF header.
int OwnMachine() {
    static const int s_nMachine = [] {
        ElfW(Ehdr) hdr{};
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        const bool bOk = fd >= 0 && ReadAt(fd, &hdr, sizeof hdr, 0);
        if (fd >= 0) {
            close(fd);
        }
        return bOk ? static_cast<int>(hdr.e_machine) : -1;
    }();
    return s_nMachine;
}

}  // namespace

const char* CheckLibraryFile(const char* szPath) {
    const int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "cannot be opened";
    }
    const char* pszFault = nullptr;
    struct stat st {};
    ElfW(Ehdr) hdr{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        pszFault = "not a regular file";
    } else if (!ReadAt(fd, &hdr, sizeof hdr, 0) || std::memcmp(hdr.e_ident, ELFMAG, SELFMAG) != 0) {
        pszFault = "not an ELF file";
    } else if (hdr.e_ident[EI_CLASS] != ELFCLASS64 || hdr.e_type != ET_DYN ||
               static_cast<int>(hdr.e_machine) != OwnMachine() ||
               hdr.e_phentsize != sizeof(ElfW(Phdr)) || hdr.e_phnum == 0) {
        pszFault = "not a shared library for this machine";
    } else {
        // Every byte the loader maps must be in the file: mapped pages past its end fault
        // (SIGBUS) when they are touched.
        const uint64_t nSize = static_cast<uint64_t>(st.st_size);
        std::vector<ElfW(Phdr)> aPhdr(hdr.e_phnum);
        const size_t nTable = aPhdr.size() * sizeof(ElfW(Phdr));
        if (hdr.e_phoff > nSize || nTable > nSize - hdr.e_phoff ||
            !ReadAt(fd, aPhdr.data(), nTable, static_cast<off_t>(hdr.e_phoff))) {
            pszFault = "truncated (program headers)";
        }
        for (size_t i = 0; pszFault == nullptr && i < aPhdr.size(); ++i) {
            const ElfW(Phdr)& ph = aPhdr[i];
            if (ph.p_offset > nSize || ph.p_filesz > nSize - ph.p_offset) {
                pszFault = "truncated (a segment lies past the end of the file)";
            }
        }
    }
    close(fd);
    return pszFault;
}

namespace {

// Opens one file after checking it; a refused or failed library is logged with its reason.
void* OpenCheckedFile(const std::string& szPath) {
    if (const char* pszFault = CheckLibraryFile(szPath.c_str())) {
        LogText("library refused: " + szPath + ": " + pszFault);
        return nullptr;
    }
    void* h = dlopen(szPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* pszError = dlerror();
        LogText("library not loaded: " + std::string(pszError ? pszError : szPath));
    }
    return h;
}

}  // namespace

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
        return access(szName, F_OK) == 0 ? OpenCheckedFile(szName) : nullptr;
    }
    const std::string szDir = ProgramDirectory();
    if (!szDir.empty()) {
        const std::string szBeside = szDir + "/" + szName;
        if (access(szBeside.c_str(), F_OK) == 0) {
            // A library beside the program that is refused is not replaced by another one.
            return OpenCheckedFile(szBeside);
        }
    }
    // The program's RUNPATH (never the working directory) and the system's library path.
    void* h = dlopen(szName, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* pszError = dlerror();
        LogText("library not loaded: " + std::string(pszError ? pszError : szName));
    }
    return h;
}

void* GetLibraryProc(void* hLibrary, const char* szName) {
    return hLibrary != nullptr ? dlsym(hLibrary, szName) : nullptr;
}

void FreeProgramLibrary(void* hLibrary) {
    if (hLibrary != nullptr) {
        dlclose(hLibrary);
    }
}
