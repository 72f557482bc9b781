#pragma once
// The settings store: one section of one INI-style file, read once and then served from memory;
// every write replaces the file at once. Names and values given and returned are CP932 byte
// strings; the file itself may be CP932 or UTF-8 (what most Linux editors write) and keeps its
// encoding when rewritten. A new file is written in CP932. Each write replaces the whole file
// atomically (a temporary file renamed over it), so a crash never leaves a torn settings file.
//
// A file is never replaced when that could lose settings: when it exists but cannot be read whole
// (unreadable, not a regular file, larger than INI_FILE_MAX_BYTES, a read error), or when its
// permission bits make it read-only. A symbolic link is written through to its target. The first
// write that fails is logged and reported once through the failure handler. A write never makes
// a file the reader would refuse: a value longer than INI_VALUE_MAX_BYTES, or one that would push
// the file past INI_FILE_MAX_BYTES, is not written (and reported as a failure).
//
// New files get what the umask allows. A file that holds a value for the private key (the
// passphrase) is kept readable by its owner alone.
//
// Thread rules: GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Result.h"

constexpr size_t INI_FILE_MAX_BYTES = 1024 * 1024;
// Far above any value the program stores (a passphrase is at most 256 bytes).
constexpr size_t INI_VALUE_MAX_BYTES = 4096;

// The file's bytes as read, or why they could not be.
enum class EIniLoad { Ok, Missing, Failed };
struct SIniFileBytes {
    EIniLoad eState = EIniLoad::Missing;
    std::string szData;    // the file's bytes (Ok)
    std::string szReason;  // why it could not be read (Failed), UTF-8
};

// The codes of a failed write (CResult::Code): a text the file cannot hold, and a save refused
// or failed (reported once through the failure handler).
inline constexpr int INI_ERR_NOT_HELD = -1;
inline constexpr int INI_ERR_NOT_SAVED = -2;

class CIniFile {
public:
    using PFNFailure = void (*)(const std::string& szReasonUtf8);

    // Path = the current working directory, "/" and the file name; the directory is taken here
    // once.
    void Init(const char* pszFileName, const char* pszSection);

    // The key's value, or nDefault when the key, the section or the file is absent.
    uint32_t ReadInt(const char* pszKey, int nDefault) const;
    CResult WriteInt(const char* pszKey, int nValue);
    // Copies at most nSize - 1 bytes and a NUL; returns the bytes copied. No default means "".
    int ReadString(const char* pszKey, char* pszBuf, int nSize,
                   const char* pszDefault = nullptr) const;
    CResult WriteString(const char* pszKey, const char* pszValue);
    // True with the raw value when the key is in the file.
    bool ReadRaw(const char* pszKey, std::string& szValue) const;

    // A text in UTF-8 whatever the file's encoding: converted from CP932 when the file is in
    // CP932, taken as it stands when the file is in UTF-8. Nothing when the key is absent.
    std::optional<std::string> ReadText(const char* pszKey) const;
    // Writes a UTF-8 text in the file's encoding, in double quotes when bQuoted (so that spaces
    // at either end survive). A text the file cannot give back unchanged (a character CP932
    // lacks, in a CP932 or new file) is refused with INI_ERR_NOT_HELD, the file as it was.
    CResult WriteText(const char* pszKey, std::string_view szUtf8, bool bQuoted);
    // Several texts in one replacement of the file, so that settings that belong together (the
    // passphrase and the secure code) are never found apart: all written, or none. A number
    // refused at reading (ReadChecked) and given back unchanged keeps its text in the file.
    struct SText {
        const char* pszKey;
        std::string szValue;  // UTF-8 text, checked to come back unchanged
        bool bQuoted = false;
        bool bCp932 = false;  // szValue is CP932 bytes, written as WriteString writes them
    };
    CResult WriteTexts(const std::vector<SText>& aTexts);
    // Whether WriteText would take the text, without writing anything.
    [[nodiscard]] bool CanHoldText(const char* pszKey, std::string_view szUtf8, bool bQuoted) const;

    // The key's number when its whole text is a decimal number within nMin..nMax; nDefault when
    // the key is absent or its value is refused (not a number, out of range: never wrapped).
    // A refused value is reported once per key through the bad-value handler and stays in the
    // file: WriteInt of the number used in its place leaves it as it was, so only a setting the
    // user changed replaces it.
    int64_t ReadChecked(const char* pszKey, int64_t nMin, int64_t nMax, int64_t nDefault);
    // ReadChecked for an on/off setting: any number (non-zero is on).
    bool ReadOnOff(const char* pszKey, bool bDefault);
    using PFNBadValue = void (*)(const char* pszKey, const std::string& szValue, int64_t nMin,
                                 int64_t nMax, int64_t nUsed);
    void SetBadValueHandler(PFNBadValue pfn) { m_pfnBadValue = pfn; }
    // The file's text of this key stays as it is while the program uses szInUse in its place
    // (a text it cannot give back unchanged: cut at a NUL, or no text in the file's encoding):
    // WriteTexts of that same value leaves the file's own, as for a refused number.
    void KeepAsWritten(const char* pszKey, std::string_view szInUse) {
        m_aKept[pszKey] = std::string(szInUse);
    }

    // Why the file could not be saved now, without writing anything; empty when it could. For a
    // check at start-up, so the user hears of it before changing anything.
    std::string CheckSavable() const;
    // Called once, on the first failure to save (from a write or from ReportUnsavable).
    void SetFailureHandler(PFNFailure pfn) { m_pfnFailure = pfn; }
    // Runs CheckSavable and reports its answer as a failure; true when the file can be saved.
    bool ReportUnsavable();

    // From now on, every write of a file in which pszKey has a non-empty value leaves it
    // readable by its owner alone. A file that already holds one and is readable by others is
    // tightened at once, with one log line. Returns false when that tightening failed.
    bool KeepPrivate(const char* pszKey);

    const char* GetPath() const { return m_szPath; }

private:
    // The file as it was last read or written: every read is served from it, so a start reads
    // the file once. A write reads the file afresh (a hand edit of another key survives it).
    const SIniFileBytes& Loaded() const;
    void ReportFailure(const std::string& szReason);
    // The file's bytes with the key set to the text, or nothing when, read back, they would not
    // give szUtf8 again.
    std::optional<std::string> WithText(const std::string& szFile, const char* pszKey,
                                        std::string_view szUtf8, bool bQuoted) const;
    std::optional<std::string> WithCp932(const std::string& szFile, const char* pszKey,
                                         std::string_view szCp932) const;
    // Replaces the file by what makeFile makes of its bytes; INI_ERR_NOT_HELD when it makes
    // nothing.
    using FMakeFile = std::function<std::optional<std::string>(const std::string& szFile)>;
    CResult Replace(const FMakeFile& makeFile);
    // The private key has a non-empty value in szBody (the file's body, in its encoding).
    bool HoldsPrivateValue(std::string_view szBody, bool bUtf8) const;

    char m_szPath[1024] = {};
    char m_szSection[256] = {};
    char m_szPrivateKey[64] = {};
    PFNFailure m_pfnFailure = nullptr;
    bool m_bFailureReported = false;
    PFNBadValue m_pfnBadValue = nullptr;
    std::set<std::string> m_aBadReported;  // keys whose refused value was reported
    // Keys whose file text stays as it is: the value used in its place (a number in decimal, or
    // a text as WriteTexts would get it).
    std::map<std::string, std::string> m_aKept;
    mutable std::optional<SIniFileBytes> m_loaded;
};

// Entries for CIniFile::WriteTexts: a number as "%d" writes it, a CP932 text as WriteString.
inline CIniFile::SText Number(const char* pszKey, int nValue) {
    return {pszKey, std::to_string(nValue)};
}
inline CIniFile::SText Cp932Text(const char* pszKey, std::string szCp932) {
    return {pszKey, std::move(szCp932), false, true};
}
