#pragma once
// The now-playing announcement and how it becomes one line of text.
//
// An announcement is a UTF-16 text of fields separated by a backslash and the digit zero, ended
// by a NUL. It is converted to code page 932 into 256 bytes and then cut into fields by comparing
// bytes, not characters: a double-byte character whose second byte is 0x5C, followed by "0",
// counts as a separator, exactly as peers that send track lines expect.
//
//   field 3: "1" as its first byte marks the announcement active
//   field 4: used in place of field 5 when field 5 is empty
//   field 5: the title (second part of the line, or the whole line)
//   field 6: the artist (first part of the line when not empty)
//
// Pure functions with no shared state: any thread may call them on its own STrackAnnouncement.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

constexpr size_t TRACK_CONVERT_SIZE = 256;  // bytes of converted text, terminator included
constexpr size_t TRACK_TEXT_SIZE = 512;     // bytes of the composed line, terminator included

struct STrackAnnouncement {
    char szConvert[TRACK_CONVERT_SIZE] = {};  // the converted text, cut into fields in place
    const char* pszField4 = "";               // inside szConvert, or an empty text
    const char* pszField5 = "";
    const char* pszField6 = "";
    bool bActive = false;
    char szText[TRACK_TEXT_SIZE] = {};  // the composed line, NUL-terminated

    STrackAnnouncement() = default;
    // The field pointers point into szConvert, so a copy would point into the original.
    STrackAnnouncement(const STrackAnnouncement&) = delete;
    STrackAnnouncement& operator=(const STrackAnnouncement&) = delete;
};

// Converts UTF-16 code units up to the first NUL (or the end of the view) into CP932. A character
// with no CP932 form, or a lone surrogate, becomes ".". The text is cut at the buffer's end
// without splitting a double-byte character; szConvert always ends with a NUL inside it.
// Returns the converted length in bytes (without the terminator).
size_t ConvertAnnouncement(std::u16string_view szText, char (&szConvert)[TRACK_CONVERT_SIZE]);

// Cuts ann.szConvert into fields and composes ann.bActive and ann.szText. Every earlier result
// in ann except szConvert is cleared first.
void CutAndCompose(STrackAnnouncement& ann);

// Convert, then cut and compose.
void ParseAnnouncement(std::u16string_view szText, STrackAnnouncement& ann);

// The same over raw bytes as a copy-data message carries them: UTF-16 in host byte order. Only
// the given bytes are read (an odd last byte is ignored); a missing NUL ends the text at the end.
void ParseAnnouncementBytes(std::span<const uint8_t> utf16, STrackAnnouncement& ann);
