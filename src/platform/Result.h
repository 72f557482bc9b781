#pragma once
// The outcome of an operation that can fail, one type for every layer: success, or a code (an
// errno value, or a layer's own code) with a short fixed text saying which step failed. Marked
// [[nodiscard]]: a failure is never dropped by accident; a caller that has nothing to do about
// one says so with (void). Nothing is allocated: the text is a string literal.
//
// Thread rules: a value type; any thread.

#include <cstring>
#include <string>

class [[nodiscard]] CResult {
public:
    constexpr CResult() = default;  // success
    static constexpr CResult Failure(int nCode, const char* pszWhat) {
        CResult result;
        result.m_nCode = nCode;
        result.m_pszWhat = pszWhat != nullptr ? pszWhat : "failed";
        return result;
    }

    constexpr bool Ok() const { return m_pszWhat == nullptr; }
    constexpr explicit operator bool() const { return Ok(); }
    constexpr int Code() const { return m_nCode; }
    constexpr const char* What() const { return m_pszWhat != nullptr ? m_pszWhat : "ok"; }
    // The step and, for an errno code, the system's words: "cannot rename: No space left".
    std::string Text() const {
        if (Ok() || m_nCode <= 0) {
            return What();
        }
        char szBuf[128];
        return std::string(What()) + ": " + strerror_r(m_nCode, szBuf, sizeof szBuf);
    }

private:
    int m_nCode = 0;
    const char* m_pszWhat = nullptr;
};
