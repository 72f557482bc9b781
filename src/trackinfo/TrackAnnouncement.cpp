#include "TrackAnnouncement.h"

#include <iconv.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char SEPARATOR[] = "\\0";  // 0x5C 0x30
constexpr int MAX_SEPARATORS = 6;

// One iconv descriptor for the length of one conversion; ASCII needs none.
class CCp932Encoder {
public:
    CCp932Encoder() : m_cd(iconv_open("CP932", "WCHAR_T")) {}
    ~CCp932Encoder() {
        if (m_cd != kNone) {
            iconv_close(m_cd);
        }
    }
    CCp932Encoder(const CCp932Encoder&) = delete;
    CCp932Encoder& operator=(const CCp932Encoder&) = delete;

    // Writes the CP932 form of one code point into aOut; returns its length (1 or 2), or 0 when
    // the code page has no form for it.
    size_t Encode(char32_t cp, char (&aOut)[4]) {
        if (cp < 0x80) {
            aOut[0] = static_cast<char>(cp);
            return 1;
        }
        if (m_cd == kNone) {
            return 0;
        }
        wchar_t wc = static_cast<wchar_t>(cp);
        char* pIn = reinterpret_cast<char*>(&wc);
        size_t nInLeft = sizeof wc;
        char* pOut = aOut;
        size_t nOutLeft = sizeof aOut;
        if (iconv(m_cd, &pIn, &nInLeft, &pOut, &nOutLeft) == static_cast<size_t>(-1)) {
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
        return sizeof aOut - nOutLeft;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t m_cd;
};

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Searches for the separator from pszFrom on, byte by byte. On a hit, ends the current field
// there and returns where the next field begins; nullptr when there is none.
char* CutAtSeparator(char* pszFrom) {
    char* pHit = std::strstr(pszFrom, SEPARATOR);
    if (pHit == nullptr) {
        return nullptr;
    }
    *pHit = '\0';
    return pHit + 2;
}

}  // namespace

size_t ConvertAnnouncement(std::u16string_view szText, char (&szConvert)[TRACK_CONVERT_SIZE]) {
    CCp932Encoder encoder;
    size_t nUsed = 0;
    for (size_t i = 0; i < szText.size() && szText[i] != u'\0';) {
        char32_t cp = szText[i++];
        bool bValid = !IsLowSurrogate(static_cast<char16_t>(cp));
        if (IsHighSurrogate(static_cast<char16_t>(cp))) {
            bValid = i < szText.size() && IsLowSurrogate(szText[i]);
            if (bValid) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (szText[i++] - 0xDC00);
            }
        }
        char aBytes[4];
        size_t nBytes = bValid ? encoder.Encode(cp, aBytes) : 0;
        if (nBytes == 0) {
            aBytes[0] = '.';
            nBytes = 1;
        }
        if (nUsed + nBytes > TRACK_CONVERT_SIZE - 1) {
            break;  // the text is cut here, never inside a character
        }
        std::memcpy(szConvert + nUsed, aBytes, nBytes);
        nUsed += nBytes;
    }
    szConvert[nUsed] = '\0';
    return nUsed;
}

void CutAndCompose(STrackAnnouncement& ann) {
    ann.bActive = false;
    ann.pszField4 = ann.pszField5 = ann.pszField6 = "";
    ann.szConvert[TRACK_CONVERT_SIZE - 1] = '\0';  // the cut text always ends inside the buffer

    char* pszField = ann.szConvert;
    for (int nFound = 1; nFound <= MAX_SEPARATORS; ++nFound) {
        pszField = CutAtSeparator(pszField);
        if (pszField == nullptr) {
            break;
        }
        switch (nFound) {
            case 2:
                ann.bActive = pszField[0] == '1';
                break;
            case 3:
                ann.pszField4 = pszField;
                break;
            case 4:
                ann.pszField5 = pszField;
                break;
            case 5:
                ann.pszField6 = pszField;
                break;
            default:
                break;
        }
    }
    if (ann.pszField5[0] == '\0') {
        ann.pszField5 = ann.pszField4;
    }
    // Both fields lie inside the 256-byte text, so the line always fits in 512 bytes.
    if (ann.pszField6[0] != '\0') {
        std::snprintf(ann.szText, sizeof ann.szText, "%s - %s", ann.pszField6, ann.pszField5);
    } else {
        std::snprintf(ann.szText, sizeof ann.szText, "%s", ann.pszField5);
    }
}

void ParseAnnouncement(std::u16string_view szText, STrackAnnouncement& ann) {
    ConvertAnnouncement(szText, ann.szConvert);
    CutAndCompose(ann);
}

void ParseAnnouncementBytes(std::span<const uint8_t> utf16, STrackAnnouncement& ann) {
    // The bytes need not be aligned for char16_t; copy them unit by unit up to the terminator.
    char16_t aUnits[2 * TRACK_CONVERT_SIZE];  // enough: every unit yields at least half a byte
    size_t nUnits = 0;
    for (size_t i = 0; i + 1 < utf16.size() && nUnits < std::size(aUnits); i += 2) {
        char16_t c;
        std::memcpy(&c, utf16.data() + i, sizeof c);
        if (c == u'\0') {
            break;
        }
        aUnits[nUnits++] = c;
    }
    ParseAnnouncement(std::u16string_view(aUnits, nUnits), ann);
}
