// Libraries that must be refused before they are mapped: a truncated one would crash the program
// (SIGBUS) when the loader touched its missing pages, a foreign or non-library file would be
// mapped for nothing. A real system library copied whole is accepted and loads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "LibraryLoader.h"
#include "TempDir.h"

namespace {

// A shared library of the system that this test is linked with: the maths library.
std::string SystemLibraryBytes() {
    Dl_info info{};
    double (*pfnCos)(double) = std::cos;
    if (dladdr(reinterpret_cast<void*>(pfnCos), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return ReadFileBytes(info.dli_fname);
}

TEST(LibraryLoader, BadFilesAreRefusedBeforeTheyAreMapped) {
    const std::string whole = SystemLibraryBytes();
    ASSERT_GT(whole.size(), 4096u);
    std::string foreign = whole;
    foreign[18] = static_cast<char>(foreign[18] ^ 0x7F);  // e_machine: another processor
    struct SCase {
        const char* pszName;
        std::string bytes;
        bool bAccepted;
    };
    const SCase aCases[] = {
        {"whole.so", whole, true},
        {"truncated.so", whole.substr(0, whole.size() / 2), false},
        {"header-only.so", whole.substr(0, 64), false},
        {"empty.so", std::string(), false},
        {"text.so", std::string("not a library at all\n"), false},
        {"foreign.so", foreign, false},
    };
    CTempDir dir;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const std::string szPath = dir.File(c.pszName);
        WriteFileBytes(szPath, c.bytes);
        EXPECT_EQ(CheckLibraryFile(szPath.c_str()) == nullptr, c.bAccepted);
        void* h = LoadProgramLibrary(szPath.c_str());
        EXPECT_EQ(h != nullptr, c.bAccepted);
        FreeProgramLibrary(h);
    }
    ASSERT_EQ(mkdir(dir.File("folder.so").c_str(), 0755), 0);
    EXPECT_NE(CheckLibraryFile(dir.File("folder.so").c_str()), nullptr);
}

}  // namespace
