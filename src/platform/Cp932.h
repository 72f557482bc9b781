#pragma once
// Texts on the wire and in talvane.ini are code page 932 (Shift-JIS) byte strings; these convert
// at the edges only (the window, the log). Bytes that do not convert become '?', never an error.

#include <string>
#include <string_view>

std::string Cp932ToUtf8(std::string_view szCp932);
std::string Utf8ToCp932(std::string_view szUtf8);

// True when the bytes are well-formed UTF-8 (plain ASCII included).
bool IsValidUtf8(std::string_view sz);

// A CP932 lead byte starts a two-byte character.
inline bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The longest prefix of at most nMax bytes that ends on a character boundary: never inside a
// two-byte character and never on a lead byte whose trail byte is missing.
std::string_view CutCp932(std::string_view szCp932, size_t nMax);
