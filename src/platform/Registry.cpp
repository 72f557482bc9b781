/*
 * Looks up a string value in a per-user text registry, reading the whole file again on every
 * query. RegQueryValue takes the lines from ReadLines with CR stripped. A section line turns on or
 * off whether the value lines after it belong to the wanted key, and the first value line under
 * that key with a matching name is returned.
 */
#include "Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr std::string_view TYPE_SZ = "REG_SZ:";
constexpr std::string_view TYPE_EXPAND_SZ = "REG_EXPAND_SZ:";

// Folds ASCII only, 'A'..'Z' to 'a'..'z' by adding 32. Bytes above 127, such as CP932 bytes, must
// match exactly.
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
    // A comment line is rejected even when it holds '=', and so is an empty name. The first '='
    // splits the line, so a name never holds '=' but the data may.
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
    // A missing or unreadable file leaves the stream failed, so no lines are read and the query
    // returns false.
    std::ifstream file(szPath, std::ios::binary);
    std::string szLine;
    while (std::getline(file, szLine)) {
        aLines.emplace_back(StripCr(szLine));
    }
    return aLines;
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
            // A later section for the same key turns matching back on, so values are found in
            // every block of the key, and the first match in file order wins.
            bInKey = SameText(szSection, szKey);
            continue;
        }
        std::string_view szLineName;
        SRegValue parsed;
        if (bInKey && ParseValueLine(szLine, szLineName, parsed) && SameText(szLineName, szName)) {
            // The data needs room for a NUL. With the default 4096, data of 4095 bytes fits, and
            // 4096 bytes returns false with value left untouched.
            if (parsed.szData.size() + 1 > nMaxBytes) {
                return false;
            }
            value = std::move(parsed);
            return true;
        }
    }
    return false;
}
