#pragma once
// The private-profile text format as pure functions over the file's bytes, so that reading and
// rewriting can be tested and fuzzed without files.
//
// Lines end in LF or CRLF (a file written by a Windows-era program keeps its CRLF). Section and
// key names match without regard to ASCII letter case; the second byte of a CP932 character is
// never case-folded. Spaces around names and values are ignored; a value in double quotes loses
// its quotes. Lines starting with ';' or '#' are comments and stay as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value of key in section, or nothing when either is absent.
std::optional<std::string> IniLookup(std::string_view szFile, std::string_view szSection,
                                     std::string_view szKey);

// The file with key set to value in section: the key's line replaced, or added at the end of
// the section, or a new section appended. Every other line is kept byte for byte.
std::string IniReplace(std::string_view szFile, std::string_view szSection, std::string_view szKey,
                       std::string_view szValue);

// ASCII-case-insensitive comparison that steps over CP932 two-byte characters whole.
bool IniNamesEqual(std::string_view a, std::string_view b);

// The integer a private-profile reader makes of a value: optional spaces and sign, then decimal
// digits up to the first other character; no digits gives 0. Wraps to 32 bits.
int ParseIniInt(std::string_view szValue);

// A whole value as a number: optional spaces and sign, then decimal digits and nothing else
// (no NUL, no trailing text), within nMin..nMax. False for anything else, never wrapping.
bool ParseIniNumber(std::string_view szValue, int64_t nMin, int64_t nMax, int64_t& nOut);
