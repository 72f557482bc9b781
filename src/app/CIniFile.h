#pragma once
// The settings store: one section of one INI-style file, read and written through at every call
// (no cached values). Names and values are CP932 byte strings. Each write replaces the whole file
// atomically (a temporary file renamed over it), so a crash never leaves a torn settings file.
// Thread rules: GUI thread only.

#include <cstdint>

class CIniFile {
public:
    // Path = the current working directory, "/" and the file name; the directory is taken here
    // once.
    void Init(const char* pszFileName, const char* pszSection);

    // The key's value, or nDefault when the key, the section or the file is absent.
    uint32_t ReadInt(const char* pszKey, int nDefault) const;
    bool WriteInt(const char* pszKey, int nValue);
    // Copies at most nSize - 1 bytes and a NUL; returns the bytes copied. No default means "".
    int ReadString(const char* pszKey, char* pszBuf, int nSize,
                   const char* pszDefault = nullptr) const;
    bool WriteString(const char* pszKey, const char* pszValue);

    const char* GetPath() const { return m_szPath; }

private:
    char m_szPath[1024] = {};
    char m_szSection[256] = {};
};
