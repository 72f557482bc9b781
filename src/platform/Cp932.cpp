/*
 * Converts text between CP932 and UTF-8 through iconv, checks that bytes are well-formed UTF-8,
 * and cuts CP932 text on a character boundary. Both conversions share one loop that grows its
 * output buffer on demand and turns each byte iconv rejects into '?', so a conversion yields a
 * string rather than an error. Empty input returns empty without opening a converter.
 */
#include "Cp932.h"

#include <iconv.h>

#include <cerrno>

namespace {

std::string Convert(const char* pszTo, const char* pszFrom, std::string_view szIn) {
    std::string out;
    if (szIn.empty()) {
        return out;
    }
    iconv_t cd = iconv_open(pszTo, pszFrom);
    // When iconv cannot open this pair of encodings, the input bytes come back unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(szIn);
    }
    // Four output bytes per input byte plus four is only a first guess; E2BIG below doubles the
    // buffer. Example: 10 input bytes start with 44 bytes of room.
    out.resize(szIn.size() * 4 + 4);
    char* pIn = const_cast<char*>(szIn.data());
    size_t nInLeft = szIn.size();
    char* pOut = out.data();
    size_t nOutLeft = out.size();
    while (nInLeft > 0) {
        // A result other than -1 means all input was consumed, so the loop ends.
        if (iconv(cd, &pIn, &nInLeft, &pOut, &nOutLeft) != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            // A resize may move the buffer, so the write position is kept as an offset and the
            // pointer is rebuilt from it.
            const size_t nUsed = static_cast<size_t>(pOut - out.data());
            out.resize(out.size() * 2);
            pOut = out.data() + nUsed;
            nOutLeft = out.size() - nUsed;
            continue;
        }
        // An invalid or truncated sequence: replace one byte and go on.
        ++pIn;
        --nInLeft;
        // The '?' needs one byte of room, so an exactly full buffer is grown the same way first.
        if (nOutLeft == 0) {
            const size_t nUsed = static_cast<size_t>(pOut - out.data());
            out.resize(out.size() * 2);
            pOut = out.data() + nUsed;
            nOutLeft = out.size() - nUsed;
        }
        *pOut++ = '?';
        --nOutLeft;
    }
    // Trims the buffer to the bytes actually written.
    out.resize(static_cast<size_t>(pOut - out.data()));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view szCp932) {
    return Convert("UTF-8", "CP932", szCp932);
}

std::string Utf8ToCp932(std::string_view szUtf8) {
    return Convert("CP932", "UTF-8", szUtf8);
}

// Walks one character at a time. The lead byte fixes the trail count: C2..DF one, E0..EF two,
// F0..F4 three; C0, C1 and F5 upward are refused. Each trail byte must match 10xxxxxx. Example: E3
// 81 82 gives nTrail 2 and advances i by 3.
bool IsValidUtf8(std::string_view sz) {
    size_t i = 0;
    while (i < sz.size()) {
        const unsigned char c = static_cast<unsigned char>(sz[i]);
        size_t nTrail = 0;
        if (c < 0x80) {
            nTrail = 0;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            nTrail = 1;
        } else if ((c & 0xF0) == 0xE0) {
            nTrail = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            nTrail = 3;
        } else {
            return false;
        }
        // The last trail byte sits at i + nTrail, which must lie inside the view.
        if (i + nTrail >= sz.size() && nTrail > 0) {
            return false;
        }
        for (size_t k = 1; k <= nTrail; ++k) {
            if ((static_cast<unsigned char>(sz[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += nTrail + 1;
    }
    return true;
}

// Example: nMax 3 over "A" and then a two-byte character moves n from 0 to 1 to 3. With nMax 2 it
// stops at 1, because 1 + 2 > 2.
std::string_view CutCp932(std::string_view szCp932, size_t nMax) {
    size_t n = 0;
    while (n < szCp932.size()) {
        const bool bLead = IsCp932LeadByte(static_cast<unsigned char>(szCp932[n]));
        if (bLead && n + 1 >= szCp932.size()) {
            break;  // a lead byte without its trail byte is not a character
        }
        const size_t nChar = bLead ? 2 : 1;
        if (n + nChar > nMax) {
            break;
        }
        n += nChar;
    }
    return szCp932.substr(0, n);
}
