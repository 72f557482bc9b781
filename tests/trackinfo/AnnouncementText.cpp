/*
 * Builds UTF-16 test announcements: a UTF-8 decoder that does no validation, and a join that puts
 * the two-character backslash-zero separator between fields, with an optional one after the last.
 */
#include "AnnouncementText.h"

std::u16string Utf8ToUtf16(std::string_view sz) {
    std::u16string out;
    for (size_t i = 0; i < sz.size();) {
        const unsigned char c = static_cast<unsigned char>(sz[i]);
        char32_t cp = c;
        size_t nTrail = 0;
        // The lead byte sets how many trailing bytes follow. A sequence cut short by the end of
        // the string keeps the bits it has, and i still jumps past the end, which ends the loop.
        if (c >= 0xF0) {
            cp = c & 0x07;
            nTrail = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            nTrail = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            nTrail = 1;
        }
        for (size_t k = 1; k <= nTrail && i + k < sz.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(sz[i + k]) & 0x3F);
        }
        i += nTrail + 1;
        // Code points above the BMP become surrogate pairs; for example, 0x1F600 gives 0xF600
        // after subtraction, then 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::u16string JoinFields(const std::vector<std::string>& aFields, bool bClosing) {
    std::u16string out;
    for (size_t i = 0; i < aFields.size(); ++i) {
        out += Utf8ToUtf16(aFields[i]);
        if (bClosing || i + 1 < aFields.size()) {
            // u"\\0" is a backslash followed by the digit 0, two units, not a NUL.
            out += u"\\0";
        }
    }
    return out;
}
