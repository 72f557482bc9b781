/*
 * Reads and edits private-profile text in place, without building a tree. SplitLines cuts the file
 * into views that keep their end offsets, and SectionName and KeyValue classify each line.
 * IniLookup scans forward, noting whether the current section matches. IniReplace runs the same
 * scan but also tracks byte offsets, so it can splice one entry into the original bytes. The two
 * number parsers work on a value alone.
 */
#include "IniText.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "Cp932.h"

namespace {

struct SLine {
    std::string_view text;  // without its line end
    size_t nEnd;            // offset just past the line end in the file
};

// A last line without LF still gives an entry whose nEnd is the file's size; an empty file gives
// no lines. Example: "a\r\nb" gives {"a", 3} and {"b", 4}.
std::vector<SLine> SplitLines(std::string_view szFile) {
    std::vector<SLine> lines;
    size_t pos = 0;
    while (pos < szFile.size()) {
        size_t nl = szFile.find('\n', pos);
        size_t end = (nl == std::string_view::npos) ? szFile.size() : nl + 1;
        std::string_view text = szFile.substr(pos, (nl == std::string_view::npos ? end : nl) - pos);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        lines.push_back({text, end});
        pos = end;
    }
    return lines;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    // The last ']' closes the name, so "[a]b]" names "a]b", and any text after the last ']' is
    // ignored.
    size_t close = line.rfind(']');
    if (close == std::string_view::npos || close == 0) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
    line = Trim(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Splits "key=value"; nothing for lines without '='.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    // Comments are checked before '=' is sought, so "; a=b" is never a key. Only the first '='
    // splits, so "a=b=c" has the value "b=c"; a lone quote is kept.
    if (IsComment(line)) {
        return std::nullopt;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::make_pair(Trim(line.substr(0, eq)), value);
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view LineEnding(std::string_view szFile) {
    size_t nl = szFile.find('\n');
    return (nl != std::string_view::npos && nl > 0 && szFile[nl - 1] == '\r') ? "\r\n" : "\n";
}

}  // namespace

bool IniNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // A lead byte takes the next byte with it and both are compared exactly, so a trail byte
        // in a-z is never folded; lead bytes are detected in a only.
        if (IsCp932LeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) {
                return false;
            }
            ++i;
            continue;
        }
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> IniLookup(std::string_view szFile, std::string_view szSection,
                                     std::string_view szKey) {
    bool bInSection = false;
    for (const SLine& line : SplitLines(szFile)) {
        if (auto name = SectionName(line.text)) {
            // Each header resets the match, so a repeated section is searched again and the first
            // matching key in file order wins.
            bInSection = IniNamesEqual(*name, szSection);
            continue;
        }
        if (!bInSection) {
            continue;
        }
        if (auto kv = KeyValue(line.text); kv && IniNamesEqual(kv->first, szKey)) {
            return std::string(kv->second);
        }
    }
    return std::nullopt;
}

std::string IniReplace(std::string_view szFile, std::string_view szSection, std::string_view szKey,
                       std::string_view szValue) {
    // The whole file takes the line end of its first line; a file with no LF gets LF.
    const std::string_view eol = LineEnding(szFile);
    std::string entry = std::string(szKey) + "=" + std::string(szValue);

    const std::vector<SLine> lines = SplitLines(szFile);
    bool bInSection = false;
    bool bFoundSection = false;
    size_t nInsertAt = std::string_view::npos;  // after the section's last non-blank line
    size_t nStart = 0;
    for (const SLine& line : lines) {
        if (auto name = SectionName(line.text)) {
            // Only the first matching section is used: the scan stops at the next header after it,
            // so a later duplicate section is never changed.
            if (bInSection) {
                break;  // the section ended without the key
            }
            bInSection = IniNamesEqual(*name, szSection);
            if (bInSection) {
                bFoundSection = true;
                nInsertAt = line.nEnd;
            }
        } else if (bInSection) {
            auto kv = KeyValue(line.text);
            if (kv && IniNamesEqual(kv->first, szKey)) {
                // nStart is the line's first byte, and only the text before its line end is
                // replaced, so the original CRLF or LF stays. Example: "[s]\nk=1\r\n" with k=2
                // gives nStart 4 and nTextEnd 7, which yields "[s]\nk=2\r\n".
                size_t nTextEnd = nStart + line.text.size();
                return std::string(szFile.substr(0, nStart)) + entry +
                       std::string(szFile.substr(nTextEnd));
            }
            // Blank lines do not move nInsertAt, so a new key lands after the section's last entry
            // and the blank lines stay before the next section.
            if (!Trim(line.text).empty()) {
                nInsertAt = line.nEnd;
            }
        }
        nStart = line.nEnd;
    }

    std::string out;
    if (bFoundSection) {
        out = std::string(szFile.substr(0, nInsertAt));
        if (!out.empty() && out.back() != '\n') {
            out += eol;  // the section's last line had no line end
        }
        out += entry;
        out += eol;
        out += szFile.substr(nInsertAt);
        return out;
    }
    // No matching section: a new one goes at the end, after a line end if the last line lacked
    // one.
    out = std::string(szFile);
    if (!out.empty() && out.back() != '\n') {
        out += eol;
    }
    out += "[";
    out += szSection;
    out += "]";
    out += eol;
    out += entry;
    out += eol;
    return out;
}

int ParseIniInt(std::string_view s) {
    s = Trim(s);
    bool bNegative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        bNegative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Unsigned arithmetic wraps modulo 2^32 instead of overflowing. "4294967297" gives 1, "12ab"
    // gives 12 and "" gives 0.
    uint32_t nValue = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        nValue = nValue * 10u + static_cast<uint32_t>(c - '0');
    }
    if (bNegative) {
        // Negating the unsigned value also wraps: "-5" becomes 4294967291, and the cast turns that
        // into -5.
        nValue = 0u - nValue;
    }
    return static_cast<int>(nValue);
}

bool ParseIniNumber(std::string_view szValue, int64_t nMin, int64_t nMax, int64_t& nOut) {
    std::string_view s = Trim(szValue);
    const bool bNegative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    // An empty value or a bare sign is refused here, before from_chars runs.
    if (s.empty() || s.front() < '0' || s.front() > '9') {
        return false;
    }
    uint64_t nMagnitude = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), nMagnitude);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
        return false;  // other characters, or more digits than 64 bits hold
    }
    // Capping the magnitude at 2^62 keeps the negation below within int64_t; "-0" becomes 0.
    constexpr uint64_t LIMIT = uint64_t{1} << 62;  // far beyond any setting's range
    if (nMagnitude > LIMIT) {
        return false;
    }
    const int64_t nValue =
        bNegative ? -static_cast<int64_t>(nMagnitude) : static_cast<int64_t>(nMagnitude);
    if (nValue < nMin || nValue > nMax) {
        return false;
    }
    nOut = nValue;
    return true;
}
