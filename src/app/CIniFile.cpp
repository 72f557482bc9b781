#include "CIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "FileUtil.h"
#include "IniText.h"

namespace {

std::optional<std::string> ReadWholeFile(const char* pszPath) {
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

template <size_t N>
void CopyCut(char (&szOut)[N], std::string_view szIn) {
    const size_t n = std::min(szIn.size(), N - 1);
    std::memcpy(szOut, szIn.data(), n);
    szOut[n] = '\0';
}

}  // namespace

void CIniFile::Init(const char* pszFileName, const char* pszSection) {
    char szDir[1024] = {};
    if (getcwd(szDir, sizeof szDir) == nullptr) {
        szDir[0] = '.';
        szDir[1] = '\0';
    }
    CopyCut(m_szPath, std::string(szDir) + "/" + pszFileName);
    CopyCut(m_szSection, pszSection);
}

uint32_t CIniFile::ReadInt(const char* pszKey, int nDefault) const {
    auto file = ReadWholeFile(m_szPath);
    if (!file) {
        return static_cast<uint32_t>(nDefault);
    }
    auto value = IniLookup(*file, m_szSection, pszKey);
    return static_cast<uint32_t>(value ? ParseIniInt(*value) : nDefault);
}

bool CIniFile::WriteInt(const char* pszKey, int nValue) {
    char szText[64];
    std::snprintf(szText, sizeof szText, "%d", nValue);
    return WriteString(pszKey, szText);
}

int CIniFile::ReadString(const char* pszKey, char* pszBuf, int nSize,
                         const char* pszDefault) const {
    if (pszBuf == nullptr || nSize <= 0) {
        return 0;
    }
    std::optional<std::string> value;
    if (auto file = ReadWholeFile(m_szPath)) {
        value = IniLookup(*file, m_szSection, pszKey);
    }
    std::string_view text =
        value ? std::string_view(*value) : std::string_view(pszDefault ? pszDefault : "");
    text = text.substr(0, text.find('\0'));
    const size_t nCopy = std::min(text.size(), static_cast<size_t>(nSize - 1));
    std::memcpy(pszBuf, text.data(), nCopy);
    pszBuf[nCopy] = '\0';
    return static_cast<int>(nCopy);
}

bool CIniFile::WriteString(const char* pszKey, const char* pszValue) {
    std::string_view value = pszValue ? pszValue : "";
    // A line end inside a value would split it into lines of its own.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    std::string file = ReadWholeFile(m_szPath).value_or(std::string());
    return ReplaceFileAtomically(m_szPath, IniReplace(file, m_szSection, pszKey, value));
}
