#pragma once
// A zero-filled fixed-size text buffer that appends and cuts what does not fit, always leaving
// a NUL inside the buffer.

#include <array>
#include <cstring>
#include <string_view>

template <size_t N>
class CTextBuffer {
public:
    CTextBuffer() { m_ach.fill('\0'); }

    void Append(std::string_view sz) {
        const size_t nRoom = N - 1 - m_nLength;
        const size_t n = sz.size() < nRoom ? sz.size() : nRoom;
        std::memcpy(m_ach.data() + m_nLength, sz.data(), n);
        m_nLength += n;
    }

    std::string_view View() const { return std::string_view(m_ach.data(), m_nLength); }
    const char* Data() const { return m_ach.data(); }
    size_t Length() const { return m_nLength; }

private:
    std::array<char, N> m_ach;
    size_t m_nLength = 0;
};
