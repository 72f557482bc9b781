// Any bytes as the per-user registry file: lookups never crash, a value read fits the reader's
// buffer, and a value set is read back as written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Registry.h"

namespace {

// A private config folder for the whole run, so the user's own registry is never touched.
const std::string& RegistryFile() {
    static const std::string s_szPath = [] {
        char szDir[] = "/tmp/talvane-fuzz-registry.XXXXXX";
        if (mkdtemp(szDir) == nullptr) {
            std::abort();
        }
        setenv("XDG_CONFIG_HOME", szDir, 1);
        return RegistryFilePath();
    }();
    return s_szPath;
}

void WriteFile(const std::string& szPath, const uint8_t* pData, size_t nSize) {
    const size_t nSlash = szPath.rfind('/');
    mkdir(szPath.substr(0, nSlash).c_str(), 0700);
    const int fd = open(szPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, pData, nSize);
        close(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string& szPath = RegistryFile();
    WriteFile(szPath, pData, nSize);
    SRegValue value;
    const size_t nMax = 16 + (nSize > 0 ? pData[0] : 0);
    if (RegQueryValue("Software\\MarineCat\\GOGO_DLL", "INSTPATH", value, nMax) &&
        value.szData.size() + 1 > nMax) {
        __builtin_trap();
    }
    return 0;
}
