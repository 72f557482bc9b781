/*
 * Creates a uniquely named directory under the system temporary directory and removes it with all
 * its contents on destruction. CTempCwd also switches the working directory into it and switches
 * back when destroyed. ReadFileBytes and WriteFileBytes move whole files as raw bytes.
 */
#include "TempDir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

CTempDir::CTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvane-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so the string holds the real name only
    // once it succeeds.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_szPath = tmpl;
}

CTempDir::~CTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(m_szPath, ec);
}

// The base class has already created the directory when m_szOld captures the old working
// directory.
CTempCwd::CTempCwd() : m_szOld(std::filesystem::current_path().string()) {
    std::filesystem::current_path(Path());
}

// This runs before ~CTempDir, so the working directory is restored before its directory is
// removed.
CTempCwd::~CTempCwd() {
    std::error_code ec;
    std::filesystem::current_path(m_szOld, ec);
}

// A file that cannot be opened yields an empty string.
std::string ReadFileBytes(const std::string& szPath) {
    std::ifstream in(szPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& szPath, const std::string& szData) {
    std::ofstream out(szPath, std::ios::binary | std::ios::trunc);
    out.write(szData.data(), static_cast<std::streamsize>(szData.size()));
}
