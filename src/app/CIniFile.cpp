/*
 * Holds the settings file's bytes in memory and rewrites the whole file on each write. LoadFile
 * reads the file whole, and Loaded caches the result in m_loaded for every read. Encoding decides
 * per call whether the bytes are CP932 or UTF-8, and section names and values are converted into
 * that encoding before lookup. Every write goes through Replace, which reloads the file from disk,
 * refuses unreadable or read-only files, builds the new bytes with a WithText or WithCp932
 * callback, checks the size, picks private or shared access and replaces the file. On success it
 * updates m_loaded.
 */
#include "CIniFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Cp932.h"
#include "DebugLog.h"
#include "FileUtil.h"
#include "IniText.h"

namespace {

// Compared against the first three bytes; when present it is split off and written back unchanged.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

using ELoad = EIniLoad;
using SLoaded = SIniFileBytes;

// Returned by every save refusal that goes through ReportFailure; a text the encoding cannot hold
// gets INI_ERR_NOT_HELD instead.
constexpr CResult NOT_SAVED = CResult::Failure(INI_ERR_NOT_SAVED, "settings not saved");

std::string Reason(const char* pszWhat, int nError) {
    char szBuf[128];
    return std::string(pszWhat) + ": " + strerror_r(nError, szBuf, sizeof szBuf);
}

// The whole file, or why not. A FIFO or a folder of that name never blocks nor counts as empty.
SLoaded LoadFile(const char* pszPath) {
    SLoaded out;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Any errno but ENOENT makes
    // the state Failed, which later blocks every write.
    const int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.eState = errno == ENOENT ? ELoad::Missing : ELoad::Failed;
        out.szReason = Reason("cannot open", errno);
        return out;
    }
    struct stat st {};
    // Starts as Failed so that both refusal branches below leave it that way.
    out.eState = ELoad::Failed;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.szReason = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > INI_FILE_MAX_BYTES) {
        out.szReason = "larger than " + std::to_string(INI_FILE_MAX_BYTES) + " bytes";
    } else {
        out.eState = ELoad::Ok;
        char buf[8192];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                out.eState = ELoad::Failed;  // a read error is not the end of the file
                out.szReason = Reason("read error", errno);
                break;
            }
            if (n == 0) {
                break;
            }
            out.szData.append(buf, static_cast<size_t>(n));
            // Checked after each append: a file that reaches INI_FILE_MAX_BYTES + 1 bytes during
            // the reads is refused whole.
            if (out.szData.size() > INI_FILE_MAX_BYTES) {
                out.eState = ELoad::Failed;
                out.szReason = "larger than " + std::to_string(INI_FILE_MAX_BYTES) + " bytes";
                break;
            }
        }
    }
    close(fd);
    // No partial bytes are kept, so a refused file is never served or rewritten from a fragment.
    if (out.eState != ELoad::Ok) {
        out.szData.clear();
    }
    return out;
}

// A file in UTF-8: a byte-order mark, or valid UTF-8 with at least one non-ASCII character.
// Pure ASCII reads the same either way and is taken as CP932.
bool IsUtf8Text(std::string_view sz) {
    // A byte-order mark decides alone, whatever follows it.
    if (sz.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        return true;
    }
    const bool bNonAscii = std::any_of(
        sz.begin(), sz.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // For example "Key=F9" has no byte of 0x80 or above, so it is taken as CP932; a valid two-byte
    // UTF-8 sequence makes it UTF-8.
    return bNonAscii && IsValidUtf8(sz);
}

// The file's text split into the byte-order mark (kept as it was) and the body, with the
// section, key and value converted to the file's encoding.
struct SEncoded {
    bool bUtf8 = false;
    std::string_view bom;
    std::string_view body;
};

// The views point into szData, so szData must outlive the returned SEncoded.
SEncoded Encoding(const std::string& szData) {
    SEncoded enc;
    enc.bUtf8 = IsUtf8Text(szData);
    std::string_view body(szData);
    if (body.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        enc.bom = body.substr(0, UTF8_BOM.size());
        body.remove_prefix(UTF8_BOM.size());
    }
    enc.body = body;
    return enc;
}

// Section names and values are held as CP932 and converted only for a UTF-8 file, so the lookup
// compares bytes in the file's own encoding.
std::string InFileEncoding(const SEncoded& enc, std::string_view szCp932) {
    return enc.bUtf8 ? Cp932ToUtf8(szCp932) : std::string(szCp932);
}

// Truncates to N - 1 bytes and always ends with a NUL; for example a 100-byte key in a 64-byte
// buffer keeps 63 bytes.
template <size_t N>
void CopyCut(char (&szOut)[N], std::string_view szIn) {
    const size_t n = std::min(szIn.size(), N - 1);
    std::memcpy(szOut, szIn.data(), n);
    szOut[n] = '\0';
}

// The file a write replaces: a symbolic link's target, so the link stays a link.
bool WriteTarget(const char* pszPath, std::string& szTarget, std::string& szReason) {
    struct stat st {};
    // Anything that is not a link, including a path that does not exist yet, is written at the
    // path as given.
    if (lstat(pszPath, &st) != 0 || !S_ISLNK(st.st_mode)) {
        szTarget = pszPath;
        return true;
    }
    char szResolved[PATH_MAX];
    // realpath needs the target to exist, so a dangling link is refused with a reason rather than
    // replaced by a regular file.
    if (realpath(pszPath, szResolved) == nullptr) {
        szReason = Reason("the link's target cannot be resolved", errno);
        return false;
    }
    szTarget = szResolved;
    return true;
}

// The key's value as UTF-8 text, read as the file's encoding says.
std::optional<std::string> TextIn(const std::string& szFile, std::string_view szSectionCp932,
                                  const char* pszKey) {
    // Parses whatever bytes it is given: the loaded file, or a candidate output that WithText
    // checks before writing.
    const SEncoded enc = Encoding(szFile);
    auto value = IniLookup(enc.body, InFileEncoding(enc, szSectionCp932), pszKey);
    if (value && !enc.bUtf8) {
        *value = Cp932ToUtf8(*value);
    }
    return value;
}

}  // namespace

// When getcwd fails, for example on a directory path over 1024 bytes, the path becomes relative to
// ".". Resetting m_loaded makes the next read load the new path.
void CIniFile::Init(const char* pszFileName, const char* pszSection) {
    char szDir[1024] = {};
    if (getcwd(szDir, sizeof szDir) == nullptr) {
        szDir[0] = '.';
        szDir[1] = '\0';
    }
    CopyCut(m_szPath, std::string(szDir) + "/" + pszFileName);
    CopyCut(m_szSection, pszSection);
    m_szPrivateKey[0] = '\0';
    m_bFailureReported = false;
    m_aBadReported.clear();
    m_aKept.clear();
    m_loaded.reset();
}

// Only bUtf8 is set here, since InFileEncoding reads nothing else.
bool CIniFile::HoldsPrivateValue(std::string_view szBody, bool bUtf8) const {
    if (m_szPrivateKey[0] == '\0') {
        return false;
    }
    SEncoded enc;
    enc.bUtf8 = bUtf8;
    const auto value = IniLookup(szBody, InFileEncoding(enc, m_szSection), m_szPrivateKey);
    // A key present with an empty value counts as holding no passphrase.
    return value && !value->empty();
}

bool CIniFile::KeepPrivate(const char* pszKey) {
    CopyCut(m_szPrivateKey, pszKey ? pszKey : "");
    const SLoaded& file = Loaded();
    // A missing or unreadable file has nothing to tighten and counts as success.
    if (file.eState != ELoad::Ok) {
        return true;
    }
    const SEncoded enc = Encoding(file.szData);
    struct stat st {};
    if (!HoldsPrivateValue(enc.body, enc.bUtf8) || stat(m_szPath, &st) != 0 ||
        (st.st_mode & 077) == 0) {
        return true;
    }
    // Keeps the owner bits and the setuid, setgid and sticky bits; for example 0644 becomes 0600.
    const unsigned nMode = st.st_mode & 07700;
    if (chmod(m_szPath, nMode) != 0) {
        DebugLog(
            "settings: the file holds a passphrase and is readable by others (mode %o); "
            "it could not be made private (error %d)",
            static_cast<int>(st.st_mode & 07777), errno);
        return false;
    }
    DebugLog("settings: the file holds a passphrase; its mode was changed from %o to %o",
             static_cast<int>(st.st_mode & 07777), static_cast<int>(nMode));
    return true;
}

bool CIniFile::ReadRaw(const char* pszKey, std::string& szValue) const {
    const SLoaded& file = Loaded();
    if (file.eState != ELoad::Ok) {
        return false;
    }
    const SEncoded enc = Encoding(file.szData);
    // The value comes back in CP932 whatever the file's encoding.
    auto value = IniLookup(enc.body, InFileEncoding(enc, m_szSection), pszKey);
    if (!value) {
        return false;
    }
    szValue = enc.bUtf8 ? Utf8ToCp932(*value) : *value;
    return true;
}

int64_t CIniFile::ReadChecked(const char* pszKey, int64_t nMin, int64_t nMax, int64_t nDefault) {
    std::string szValue;
    // An absent key gives the default without a report or a kept entry.
    if (!ReadRaw(pszKey, szValue)) {
        return nDefault;
    }
    int64_t nValue = 0;
    // A valid value clears any kept entry, so a later WriteInt of that number is written again.
    if (ParseIniNumber(szValue, nMin, nMax, nValue)) {
        m_aKept.erase(pszKey);
        return nValue;
    }
    // For example, with "Rate=abc" and a default of 44100, m_aKept["Rate"] becomes "44100", and
    // WriteInt("Rate", 44100) then leaves "abc" in the file.
    m_aKept[pszKey] = std::to_string(nDefault);
    // insert reports true only the first time, so each key is logged and handed to the handler at
    // most once.
    if (m_aBadReported.insert(pszKey).second) {
        // Key names are the program's own (no '%'): they can stand in the log's format.
        const std::string szFormat = std::string("talvane.ini: ") + pszKey +
                                     ": a value of %d bytes refused; the default %d is used";
        // Only the value's length goes to the log, never its text.
        DebugLog(szFormat.c_str(), static_cast<int>(szValue.size()), static_cast<int>(nDefault));
        if (m_pfnBadValue != nullptr) {
            m_pfnBadValue(pszKey, szValue, nMin, nMax, nDefault);
        }
    }
    return nDefault;
}

bool CIniFile::ReadOnOff(const char* pszKey, bool bDefault) {
    // The full int32 range accepts any number, so for example "2" reads as on.
    return ReadChecked(pszKey, INT32_MIN, INT32_MAX, bDefault ? 1 : 0) != 0;
}

uint32_t CIniFile::ReadInt(const char* pszKey, int nDefault) const {
    std::string szValue;
    // No range check is made here; a negative default wraps, so -1 becomes 4294967295.
    return static_cast<uint32_t>(ReadRaw(pszKey, szValue) ? ParseIniInt(szValue) : nDefault);
}

CResult CIniFile::WriteInt(const char* pszKey, int nValue) {
    if (auto it = m_aKept.find(pszKey);
        it != m_aKept.end() && it->second == std::to_string(nValue)) {
        return {};  // the refused text stays until the user sets another value
    }
    char szText[64];
    // "%d" gives the same text as std::to_string, which the kept entries were compared against
    // above.
    std::snprintf(szText, sizeof szText, "%d", nValue);
    return WriteString(pszKey, szText);
}

int CIniFile::ReadString(const char* pszKey, char* pszBuf, int nSize,
                         const char* pszDefault) const {
    // A null buffer or a size of zero or less copies nothing and leaves the buffer untouched.
    if (pszBuf == nullptr || nSize <= 0) {
        return 0;
    }
    std::string szValue;
    std::string_view text = ReadRaw(pszKey, szValue)
                                ? std::string_view(szValue)
                                : std::string_view(pszDefault ? pszDefault : "");
    // Cuts at an embedded NUL so that the count returned equals the string's length in the buffer.
    text = text.substr(0, text.find('\0'));
    // For example, with nSize 8 and a 10-byte value, 7 bytes and a NUL are copied.
    const size_t nCopy = std::min(text.size(), static_cast<size_t>(nSize - 1));
    std::memcpy(pszBuf, text.data(), nCopy);
    pszBuf[nCopy] = '\0';
    return static_cast<int>(nCopy);
}

std::string CIniFile::CheckSavable() const {
    const SLoaded& file = Loaded();
    // A missing file passes, because the write would create it.
    if (file.eState == ELoad::Failed) {
        return "the file cannot be read whole (" + file.szReason + ")";
    }
    std::string szTarget;
    std::string szReason;
    if (!WriteTarget(m_szPath, szTarget, szReason)) {
        return szReason;
    }
    struct stat st {};
    // A missing target passes; an existing one with no write bit for anyone is refused.
    if (stat(szTarget.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
        return "the file is read-only";
    }
    // The folder must take a new file: the replacement is written beside the target.
    std::string szProbe = szTarget + ".XXXXXX";
    const int fd = mkostemp(szProbe.data(), O_CLOEXEC);
    if (fd < 0) {
        return Reason("the folder does not take new files", errno);
    }
    close(fd);
    unlink(szProbe.c_str());
    return {};
}

bool CIniFile::ReportUnsavable() {
    const std::string szReason = CheckSavable();
    if (!szReason.empty()) {
        ReportFailure(szReason);
    }
    return szReason.empty();
}

void CIniFile::ReportFailure(const std::string& szReason) {
    // Reported once until Init clears the flag; every later failure is only returned.
    if (m_bFailureReported) {
        return;
    }
    m_bFailureReported = true;
    // The log takes integer directives only: the text goes in as the format, its '%' doubled.
    std::string szLine = std::string("settings cannot be saved to ") + m_szPath + ": " + szReason;
    std::string szFormat;
    for (char c : szLine) {
        // For example "100% full" becomes "100%% full".
        szFormat += c == '%' ? std::string("%%") : std::string(1, c);
    }
    DebugLog(szFormat.c_str());
    if (m_pfnFailure != nullptr) {
        m_pfnFailure(szReason);
    }
}

CResult CIniFile::WriteString(const char* pszKey, const char* pszValue) {
    // An explicit write drops the kept entry, so the value is written even when it equals the
    // default used in its place.
    m_aKept.erase(pszKey);
    std::string_view value = pszValue ? pszValue : "";
    // A line end inside a value would split it into lines of its own.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        // Refused with INI_ERR_NOT_HELD, which is not reported through the failure handler.
        return CResult::Failure(INI_ERR_NOT_HELD, "a line end in a value");
    }
    if (value.size() > INI_VALUE_MAX_BYTES) {
        ReportFailure("a value longer than " + std::to_string(INI_VALUE_MAX_BYTES) + " bytes");
        return NOT_SAVED;
    }
    // Replace calls the lambda before returning, so the references it captures stay valid.
    return Replace([&](const std::string& szFile) { return WithCp932(szFile, pszKey, value); });
}

std::optional<std::string> CIniFile::WithCp932(const std::string& szFile, const char* pszKey,
                                               std::string_view szCp932) const {
    // Checked here as well because WriteTexts calls this directly, without WriteString's checks.
    if (szCp932.find_first_of("\r\n") != std::string_view::npos ||
        szCp932.size() > INI_VALUE_MAX_BYTES) {
        return std::nullopt;
    }
    const SEncoded enc = Encoding(szFile);
    return std::string(enc.bom) + IniReplace(enc.body, InFileEncoding(enc, m_szSection), pszKey,
                                             InFileEncoding(enc, szCp932));
}

std::optional<std::string> CIniFile::ReadText(const char* pszKey) const {
    const SLoaded& file = Loaded();
    if (file.eState != ELoad::Ok) {
        return std::nullopt;
    }
    return TextIn(file.szData, m_szSection, pszKey);
}

std::optional<std::string> CIniFile::WithText(const std::string& szFile, const char* pszKey,
                                              std::string_view szUtf8, bool bQuoted) const {
    const SEncoded enc = Encoding(szFile);
    // A missing file gives empty bytes, which IsUtf8Text calls CP932, so a new file is written in
    // CP932.
    const std::string szValue = enc.bUtf8 ? std::string(szUtf8) : Utf8ToCp932(szUtf8);
    const std::string szStored = bQuoted ? '"' + szValue + '"' : szValue;
    // Checked after quoting, so the two quotes count toward INI_VALUE_MAX_BYTES.
    if (szStored.find_first_of("\r\n") != std::string::npos ||
        szStored.size() > INI_VALUE_MAX_BYTES) {
        return std::nullopt;
    }
    std::string szOut = std::string(enc.bom) +
                        IniReplace(enc.body, InFileEncoding(enc, m_szSection), pszKey, szStored);
    // Read back as the next start reads it: a character CP932 lacks came back as '?', and CP932
    // bytes that happen to form UTF-8 would make the whole file read as UTF-8.
    if (TextIn(szOut, m_szSection, pszKey) != std::optional<std::string>(szUtf8)) {
        return std::nullopt;
    }
    return szOut;
}

bool CIniFile::CanHoldText(const char* pszKey, std::string_view szUtf8, bool bQuoted) const {
    const SLoaded& file = Loaded();
    // An unreadable file gives true: the refusal comes from Replace's read check instead.
    return file.eState == ELoad::Failed || WithText(file.szData, pszKey, szUtf8, bQuoted);
}

CResult CIniFile::WriteText(const char* pszKey, std::string_view szUtf8, bool bQuoted) {
    m_aKept.erase(pszKey);
    return Replace(
        [&](const std::string& szFile) { return WithText(szFile, pszKey, szUtf8, bQuoted); });
}

CResult CIniFile::WriteTexts(const std::vector<SText>& aTexts) {
    std::vector<const SText*> aChanged;
    for (const SText& text : aTexts) {
        const auto it = m_aKept.find(text.pszKey);
        // Skips texts equal to their kept value, so those keep the file's own text.
        if (it == m_aKept.end() || it->second != text.szValue) {
            aChanged.push_back(&text);
        }
    }
    const CResult result = Replace([&](const std::string& szFile) {
        std::optional<std::string> szOut = szFile;
        // Stops at the first text that cannot be held; Replace then writes nothing, so either all
        // the texts are saved or none.
        for (size_t i = 0; i < aChanged.size() && szOut; ++i) {
            const SText& text = *aChanged[i];
            szOut = text.bCp932 ? WithCp932(*szOut, text.pszKey, text.szValue)
                                : WithText(*szOut, text.pszKey, text.szValue, text.bQuoted);
        }
        return szOut;
    });
    // Kept entries are cleared only when the file was written, so after a failure the kept values
    // still count.
    if (result) {
        for (const SText* pText : aChanged) {
            m_aKept.erase(pText->pszKey);
        }
    }
    return result;
}

CResult CIniFile::Replace(const FMakeFile& makeFile) {
    // Read afresh rather than from m_loaded, so an edit made by hand since start-up survives the
    // write.
    const SLoaded file = LoadFile(m_szPath);
    if (file.eState == ELoad::Failed) {
        ReportFailure("the file cannot be read whole (" + file.szReason + ")");
        return NOT_SAVED;  // replacing it would lose every setting not written now
    }
    std::string szTarget;
    std::string szReason;
    if (!WriteTarget(m_szPath, szTarget, szReason)) {
        ReportFailure(szReason);
        return NOT_SAVED;
    }
    struct stat st {};
    if (stat(szTarget.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
        ReportFailure("the file is read-only");
        return NOT_SAVED;  // the user's choice, honoured even where it could be overridden
    }
    // A missing file gives empty bytes here.
    const std::optional<std::string> szNew = makeFile(file.szData);
    if (!szNew) {
        return CResult::Failure(INI_ERR_NOT_HELD, "the file's encoding cannot hold the text");
    }
    if (szNew->size() > INI_FILE_MAX_BYTES) {
        // Written, it could not be read back: the next start would run on defaults.
        ReportFailure("the file would grow larger than " + std::to_string(INI_FILE_MAX_BYTES) +
                      " bytes");
        return NOT_SAVED;
    }
    // Privacy follows the new bytes, so the write that adds a passphrase already makes the file
    // private.
    const SEncoded enc = Encoding(*szNew);
    const EFileAccess eAccess =
        HoldsPrivateValue(enc.body, enc.bUtf8) ? EFileAccess::Private : EFileAccess::Shared;
    if (const CResult replaced = ReplaceFileAtomically(szTarget, *szNew, eAccess); !replaced) {
        ReportFailure("the file cannot be replaced (" + replaced.Text() + ")");
        return NOT_SAVED;
    }
    // Later reads see the written bytes without reading the file again.
    m_loaded = SLoaded{ELoad::Ok, *szNew, {}};
    return {};
}

const SIniFileBytes& CIniFile::Loaded() const {
    // A Missing or Failed result is cached as well; it stays until a successful Replace or the
    // next Init.
    if (!m_loaded) {
        m_loaded = LoadFile(m_szPath);
    }
    return *m_loaded;
}
