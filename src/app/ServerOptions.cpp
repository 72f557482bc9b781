#include "ServerOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Cp932.h"

namespace {

constexpr std::string_view OPT_SERVER = "--server";
constexpr std::string_view OPT_PORT = "--port";
constexpr std::string_view OPT_SECURE_CODE = "--secure-code";
constexpr std::string_view OPT_PASSPHRASE_FILE = "--passphrase-file";
constexpr std::string_view OPT_NAME = "--name";
constexpr std::string_view OPT_CODEC = "--codec";
constexpr std::string_view OPT_STATE_DIR = "--state-dir";
constexpr std::string_view VALUE_OPTIONS[] = {OPT_PORT, OPT_SECURE_CODE, OPT_PASSPHRASE_FILE,
                                              OPT_NAME, OPT_CODEC,       OPT_STATE_DIR};
constexpr size_t NAME_MAX_BYTES = 16;  // the roster's name field, without its NUL

// A whole decimal number in [nMin, nMax].
bool ParseNumber(std::string_view sz, int64_t nMin, int64_t nMax, int64_t& nValue) {
    const char* pEnd = sz.data() + sz.size();
    const auto result = std::from_chars(sz.data(), pEnd, nValue);
    return !sz.empty() && result.ec == std::errc() && result.ptr == pEnd && nValue >= nMin &&
           nValue <= nMax;
}

// Stores one option's value; false with szError when the value is not acceptable.
bool TakeValue(std::string_view name, std::string_view value, SServerOptions& opts,
               std::string& szError) {
    int64_t n = 0;
    if (name == OPT_PORT) {
        if (!ParseNumber(value, 0, 65535, n)) {
            szError = "--port wants a number 0..65535";
            return false;
        }
        opts.nPort = static_cast<int>(n);
    } else if (name == OPT_SECURE_CODE) {
        // talvane.ini keeps the code as a signed 32-bit number: both spellings are accepted.
        if (!ParseNumber(value, INT32_MIN, UINT32_MAX, n)) {
            szError = "--secure-code wants a 32-bit number";
            return false;
        }
        opts.nSecureCode = static_cast<uint32_t>(n);
    } else if (name == OPT_PASSPHRASE_FILE) {
        if (value.empty()) {
            szError = "--passphrase-file wants a file name";
            return false;
        }
        opts.szPassphraseFile = value;
    } else if (name == OPT_NAME) {
        const std::string szName = Utf8ToCp932(value);
        if (!IsValidUtf8(value) || szName.empty() || szName.size() > NAME_MAX_BYTES) {
            szError = "--name wants a name of 1..16 bytes (Shift-JIS; a Japanese character is 2)";
            return false;
        }
        opts.szNameCp932 = szName;
    } else if (name == OPT_CODEC) {
        if (value == "adpcm") {
            opts.eCodec = ECodecChoice::Adpcm;
        } else if (value == "mp3") {
            opts.eCodec = ECodecChoice::Mp3;
        } else if (value == "opus") {
            opts.eCodec = ECodecChoice::Opus;
        } else {
            szError = "--codec wants adpcm, mp3 or opus";
            return false;
        }
    } else if (name == OPT_STATE_DIR) {
        if (value.empty()) {
            szError = "--state-dir wants a folder";
            return false;
        }
        opts.szStateDir = value;
    }
    return true;
}

bool IsValueOption(std::string_view name) {
    for (std::string_view opt : VALUE_OPTIONS) {
        if (name == opt) {
            return true;
        }
    }
    return false;
}

}  // namespace

EServerArgs ParseServerOptions(int argc, const char* const* argv, SServerOptions& opts,
                               std::string& szError) {
    opts = SServerOptions{};
    bool bServer = false;
    std::string szFirstOption;  // the first server option met, for the error without --server
    std::string szUnknown;      // the first argument that is none of ours
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == OPT_SERVER) {
            bServer = true;
            continue;
        }
        const size_t nEqual = arg.find('=');
        const std::string_view name = arg.substr(0, nEqual);
        if (!IsValueOption(name)) {
            if (szUnknown.empty()) {
                szUnknown = arg;
            }
            continue;
        }
        std::string_view value;
        if (nEqual != std::string_view::npos) {
            value = arg.substr(nEqual + 1);
        } else if (i + 1 < argc && argv[i + 1] != nullptr) {
            value = argv[++i];
        } else {
            szError = std::string(name) + " wants a value";
            return EServerArgs::Error;
        }
        if (szFirstOption.empty()) {
            szFirstOption = name;
        }
        if (!TakeValue(name, value, opts, szError)) {
            return EServerArgs::Error;
        }
    }
    if (!bServer) {
        if (szFirstOption.empty()) {
            return EServerArgs::None;  // other arguments are ignored, as they always were
        }
        szError = szFirstOption + " is an option of the headless server: add --server";
        return EServerArgs::Error;
    }
    // A service must not run on a misspelt option that it silently ignored.
    if (!szUnknown.empty()) {
        szError = "unknown argument: " + szUnknown;
        return EServerArgs::Error;
    }
    return EServerArgs::Run;
}

bool ReadPassphraseFile(const std::string& szPath, std::string& szPassphrase,
                        std::string& szError) {
    std::FILE* pFile = std::fopen(szPath.c_str(), "rbe");
    if (pFile == nullptr) {
        szError = "cannot read the passphrase file " + szPath + ": " + std::strerror(errno);
        return false;
    }
    char achBuf[PASSPHRASE_FILE_MAX_BYTES];
    const size_t nRead = std::fread(achBuf, 1, sizeof achBuf, pFile);
    const bool bFailed = std::ferror(pFile) != 0;
    std::fclose(pFile);
    if (bFailed) {
        szError = "cannot read the passphrase file " + szPath;
        return false;
    }
    std::string_view text(achBuf, nRead);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    // Control bytes are not part of a passphrase: a line of nothing else (a NUL-filled file
    // such as /dev/zero) would leave secure mode off while the operator asked for it.
    const bool bPrintable = std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b != 0x7F;
    });
    if (!bPrintable) {
        szError = "the passphrase file " + szPath + " holds no passphrase on its first line";
        return false;
    }
    szPassphrase = text;
    return true;
}

namespace {
SServerOptions& StoredOptions() {
    static SServerOptions s_opts;
    return s_opts;
}
bool g_bHeadless = false;  // constant-initialised: valid before any constructor runs
}  // namespace

const SServerOptions* HeadlessServerOptions() {
    return g_bHeadless ? &StoredOptions() : nullptr;
}

void SetHeadlessServerOptions(const SServerOptions& opts) {
    StoredOptions() = opts;
    g_bHeadless = true;
}

namespace {

// Makes the folder when it is missing (its parents must exist) and enters it.
bool EnterStateFolder(const std::string& szDir, std::string& szError) {
    if (mkdir(szDir.c_str(), 0700) != 0 && errno != EEXIST) {
        szError = "cannot make the state folder " + szDir + ": " + std::strerror(errno);
        return false;
    }
    if (chdir(szDir.c_str()) != 0) {
        szError = "cannot enter the state folder " + szDir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int PrepareHeadlessServer(int argc, const char* const* argv, std::FILE* pErr) {
    SServerOptions opts;
    std::string szError;
    switch (ParseServerOptions(argc, argv, opts, szError)) {
        case EServerArgs::None:
            return -1;
        case EServerArgs::Error:
            std::fprintf(pErr, "talvane: %s (see talvane --help)\n", szError.c_str());
            return 2;
        case EServerArgs::Run:
            break;
    }
    // A relative passphrase file is named from the folder the program was started in.
    if (!opts.szPassphraseFile.empty() &&
        !ReadPassphraseFile(opts.szPassphraseFile, opts.szPassphrase, szError)) {
        std::fprintf(pErr, "talvane: %s\n", szError.c_str());
        return 1;
    }
    if (!opts.szStateDir.empty() && !EnterStateFolder(opts.szStateDir, szError)) {
        std::fprintf(pErr, "talvane: %s\n", szError.c_str());
        return 1;
    }
    // The server plays nothing and captures nothing: no sound device is opened.
    setenv("TALVANE_AUDIO", "null", 1);
    // Standard output is the log; under a service manager it already reaches the journal. (The
    // log reads the variable when it is built, after this runs.)
    setenv("TALVANE_NO_SYSLOG", "1", 1);
    SetHeadlessServerOptions(opts);
    return -1;
}
