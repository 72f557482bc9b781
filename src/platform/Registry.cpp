#include "Registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "FileUtil.h"

namespace {

constexpr std::string_view TYPE_SZ = "REG_SZ:";
constexpr std::string_view TYPE_EXPAND_SZ = "REG_EXPAND_SZ:";

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) {
            return false;
        }
    }
    return true;
}

std::string_view StripCr(std::string_view sz) {
    if (!sz.empty() && sz.back() == '\r') {
        sz.remove_suffix(1);
    }
    return sz;
}

// "[key]" gives the key path; false for any other line.
bool ParseKeyLine(std::string_view szLine, std::string_view& szKey) {
    if (szLine.size() < 2 || szLine.front() != '[' || szLine.back() != ']') {
        return false;
    }
    szKey = szLine.substr(1, szLine.size() - 2);
    return true;
}

// "name=TYPE:data"; false for a line of another form.
bool ParseValueLine(std::string_view szLine, std::string_view& szName, SRegValue& value) {
    const size_t nEq = szLine.find('=');
    if (nEq == std::string_view::npos || nEq == 0 || szLine.front() == ';' ||
        szLine.front() == '#') {
        return false;
    }
    szName = szLine.substr(0, nEq);
    std::string_view szRest = szLine.substr(nEq + 1);
    if (szRest.starts_with(TYPE_SZ)) {
        value.eType = ERegType::String;
        value.szData = szRest.substr(TYPE_SZ.size());
    } else if (szRest.starts_with(TYPE_EXPAND_SZ)) {
        value.eType = ERegType::ExpandString;
        value.szData = szRest.substr(TYPE_EXPAND_SZ.size());
    } else {
        return false;
    }
    return true;
}

std::vector<std::string> ReadLines(const std::string& szPath) {
    std::vector<std::string> aLines;
    std::ifstream file(szPath, std::ios::binary);
    std::string szLine;
    while (std::getline(file, szLine)) {
        aLines.emplace_back(StripCr(szLine));
    }
    return aLines;
}

std::string FormatValueLine(std::string_view szName, const SRegValue& value) {
    std::string szLine(szName);
    szLine += '=';
    szLine += value.eType == ERegType::String ? TYPE_SZ : TYPE_EXPAND_SZ;
    szLine += value.szData;
    return szLine;
}

bool MakeFolders(const std::string& szFile) {
    for (size_t n = szFile.find('/', 1); n != std::string::npos; n = szFile.find('/', n + 1)) {
        const std::string szDir = szFile.substr(0, n);
        if (mkdir(szDir.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// Readers never see half a file.
bool WriteLinesAtomically(const std::string& szPath, const std::vector<std::string>& aLines) {
    if (!MakeFolders(szPath)) {
        return false;
    }
    std::string data;
    for (const std::string& szLine : aLines) {
        data += szLine;
        data += '\n';
    }
    return ReplaceFileAtomically(szPath, data).Ok();
}

}  // namespace

std::string RegistryFilePath() {
    std::string szBase;
    const char* szXdg = std::getenv("XDG_CONFIG_HOME");
    if (szXdg != nullptr && szXdg[0] == '/') {
        szBase = szXdg;  // a relative value is invalid and ignored, as the XDG rules say
    } else {
        const char* szHome = std::getenv("HOME");
        if (szHome == nullptr || szHome[0] == '\0') {
            const passwd* pw = getpwuid(getuid());
            szHome = pw != nullptr ? pw->pw_dir : "";
        }
        szBase = std::string(szHome) + "/.config";
    }
    return szBase + "/talvane/registry";
}

bool RegQueryValue(std::string_view szKey, std::string_view szName, SRegValue& value,
                   size_t nMaxBytes) {
    bool bInKey = false;
    for (const std::string& szLine : ReadLines(RegistryFilePath())) {
        std::string_view szSection;
        if (ParseKeyLine(szLine, szSection)) {
            bInKey = SameText(szSection, szKey);
            continue;
        }
        std::string_view szLineName;
        SRegValue parsed;
        if (bInKey && ParseValueLine(szLine, szLineName, parsed) && SameText(szLineName, szName)) {
            if (parsed.szData.size() + 1 > nMaxBytes) {
                return false;
            }
            value = std::move(parsed);
            return true;
        }
    }
    return false;
}

bool RegSetValue(std::string_view szKey, std::string_view szName, const SRegValue& value) {
    for (std::string_view sz : {szKey, szName, std::string_view(value.szData)}) {
        if (sz.find_first_of("\r\n") != std::string_view::npos) {
            return false;
        }
    }
    const std::string szPath = RegistryFilePath();
    std::vector<std::string> aLines = ReadLines(szPath);
    const std::string szNew = FormatValueLine(szName, value);

    bool bInKey = false;
    size_t nKeyEnd = aLines.size();  // insertion point: the end of the key's lines
    bool bKeyFound = false;
    for (size_t i = 0; i < aLines.size(); ++i) {
        std::string_view szSection;
        if (ParseKeyLine(aLines[i], szSection)) {
            if (bInKey) {
                nKeyEnd = i;
            }
            bInKey = SameText(szSection, szKey);
            bKeyFound = bKeyFound || bInKey;
            continue;
        }
        std::string_view szLineName;
        SRegValue parsed;
        if (bInKey && ParseValueLine(aLines[i], szLineName, parsed) &&
            SameText(szLineName, szName)) {
            aLines[i] = szNew;
            return WriteLinesAtomically(szPath, aLines);
        }
    }
    if (bKeyFound) {
        aLines.insert(aLines.begin() + static_cast<std::ptrdiff_t>(nKeyEnd), szNew);
    } else {
        std::string szKeyLine(1, '[');
        szKeyLine.append(szKey).push_back(']');
        aLines.push_back(std::move(szKeyLine));
        aLines.push_back(szNew);
    }
    return WriteLinesAtomically(szPath, aLines);
}
