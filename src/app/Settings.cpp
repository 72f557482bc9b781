#include "Settings.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "AppGlobals.h"
#include "CPushToTalk.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "DeviceSettings.h"
#include "NatSetup.h"
#include "SecureMode.h"
#include "SessionTexts.h"

namespace {

// A window corner far off any screen is still a number the window's clamp can bring back.
constexpr int64_t WINDOW_COORDINATE_LIMIT = 1 << 20;
constexpr size_t HOST_BYTES = 255;
constexpr size_t PTT_KEY_BYTES = 63;
constexpr size_t DEVICE_NAME_BYTES = 255;

// The key's text, at most nBytes bytes and cut at a NUL, as the fixed buffers of older readers
// took it; nothing when absent.
std::optional<std::string> ReadCut(const CIniFile& ini, const char* pszKey, size_t nBytes) {
    std::string sz;
    if (!ini.ReadRaw(pszKey, sz)) {
        return std::nullopt;
    }
    sz.resize(std::min({sz.find('\0'), sz.size(), nBytes}));
    return sz;
}

// Codec=adpcm|mp3|opus; without it (older files) UseGogo picks MP3 or ADPCM.
ECodecChoice ReadCodec(CIniFile& ini) {
    const std::string szCodec = ReadCut(ini, KEY_CODEC, 15).value_or("");
    if (szCodec == "opus") {
        return ECodecChoice::Opus;
    }
    const bool bMp3 = szCodec.empty() ? ini.ReadOnOff(KEY_USE_GOGO, false) : szCodec == "mp3";
    return bMp3 ? ECodecChoice::Mp3 : ECodecChoice::Adpcm;
}

// The user's name: the file's text when it is a CP932 name of at most 16 bytes. A text cut at a
// NUL or past 16 bytes is used cut; one that is no text in the file's encoding (or holds a
// character CP932 lacks, which would go out as '?') gives "unnamed". Either way it is reported
// once and the file keeps its own text until the user sets another name.
std::string ReadUserName(CIniFile& ini) {
    std::string szRaw;
    if (!ini.ReadRaw(KEY_USERNAME, szRaw)) {
        return "unnamed";
    }
    const std::optional<std::string> szText = ini.ReadText(KEY_USERNAME);
    const bool bText = szText && IsValidUtf8(*szText) && Utf8ToCp932(*szText) == szRaw &&
                       Cp932ToUtf8(szRaw) == *szText;
    const std::string szName(
        CutCp932(std::string_view(szRaw).substr(0, szRaw.find('\0')), USER_NAME_SIZE - 1));
    if (bText && szName == szRaw) {
        return szName;
    }
    const std::string szUsed = bText && !szName.empty() ? szName : "unnamed";
    const char* pszFormat =
        szUsed == szName
            ? "talvane.ini: Username: a value of %d bytes is cut (a NUL, or over 16 bytes); the "
              "file keeps its value"
            : "talvane.ini: Username: a value of %d bytes is no name in the file's encoding; "
              "\"unnamed\" is used and the file keeps its value";
    DebugLog(pszFormat, static_cast<int>(szRaw.size()));
    ini.KeepAsWritten(KEY_USERNAME, szUsed);
    return szUsed;
}

int ReadInt(CIniFile& ini, const char* pszKey, int64_t nMin, int64_t nMax, int nDefault) {
    return static_cast<int>(ini.ReadChecked(pszKey, nMin, nMax, nDefault));
}

void ReadNetwork(CIniFile& ini, SSettings& s) {
    // Saved as a signed number ("%d"), typed as an unsigned one: either spelling of 32 bits.
    s.nSecureCode =
        static_cast<uint32_t>(ini.ReadChecked(KEY_SECURE_CODE, INT32_MIN, UINT32_MAX, 0));
    s.szPassphrase = ReadPassphraseSetting(ini);
    if (const std::optional<std::string> szRaw = ini.ReadText(KEY_PASSPHRASE);
        szRaw && *szRaw != s.szPassphrase) {
        // Cleaned: a NUL ends it, control characters drop out, 256 bytes at most. The key is
        // made from what is left; the file keeps its text.
        s.bPassphraseUnusable = s.szPassphrase.empty();
        DebugLog(s.bPassphraseUnusable
                     ? "talvane.ini: Passphrase: nothing is left of a value of %d bytes once a NUL "
                       "and control characters are dropped: nothing will get through until the "
                       "dialog sets a passphrase; the file keeps its value"
                     : "talvane.ini: Passphrase: a value of %d bytes holds a NUL, control "
                       "characters or more than 256 bytes: the key is made from what is left; "
                       "the file keeps its value",
                 static_cast<int>(szRaw->size()));
        ini.KeepAsWritten(KEY_PASSPHRASE, s.szPassphrase);
    }
    s.szRemoteHost = ReadCut(ini, KEY_REMOTE_HOST, HOST_BYTES);
    s.nRemotePort = ReadInt(ini, KEY_REMOTE_PORT, 0, 65535, DEFAULT_PORT);
    // Only written (for older readers); kept as it is until the window saves its own.
    s.nRemoteIp = static_cast<int>(ini.ReadInt(KEY_REMOTE_IP, 0));
    s.bServerMode = ini.ReadOnOff(KEY_SERVER_MODE, false);
    s.bSocketBind = ini.ReadOnOff(KEY_SOCKET_BIND, true);
}

void ReadWindow(CIniFile& ini, SSettings& s) {
    s.nWindowX = ReadInt(ini, KEY_WINDOW_X, -WINDOW_COORDINATE_LIMIT, WINDOW_COORDINATE_LIMIT, 0);
    s.nWindowY = ReadInt(ini, KEY_WINDOW_Y, -WINDOW_COORDINATE_LIMIT, WINDOW_COORDINATE_LIMIT, 0);
    s.bAutoListen = ini.ReadOnOff(KEY_AUTO_LISTEN, true);
    s.bAutoOnair = ini.ReadOnOff(KEY_AUTO_ONAIR, true);
    s.nVolumeSpk = ReadInt(ini, KEY_VOLUME_SPK, 0, VOLUME_MAX, DEFAULT_VOLUME);
    s.nVolumeMic = ReadInt(ini, KEY_VOLUME_MIC, 0, VOLUME_MAX, DEFAULT_VOLUME);
}

void ReadSession(CIniFile& ini, SSettings& s) {
    s.szUserName = ReadUserName(ini);
    s.eCodec = ReadCodec(ini);
    s.bUseGogo = s.eCodec == ECodecChoice::Mp3;
    s.bCleanCapture = ini.ReadOnOff(KEY_CLEAN_CAPTURE, true);
    s.szPttKey = ReadCut(ini, KEY_PTT_KEY, PTT_KEY_BYTES).value_or("");
    s.bPttToggle = ini.ReadChecked(KEY_PTT_MODE, 0, 1, 0) == 1;
    s.szCaptureDevice =
        Cp932ToUtf8(ReadCut(ini, KEY_CAPTURE_DEVICE, DEVICE_NAME_BYTES).value_or(""));
    s.szPlaybackDevice =
        Cp932ToUtf8(ReadCut(ini, KEY_PLAYBACK_DEVICE, DEVICE_NAME_BYTES).value_or(""));
}

// Never written by the program: read as they always were, without range checks.
void ReadHandSet(const CIniFile& ini, SSettings& s) {
    s.bPortMapping = ini.ReadInt(KEY_PORT_MAPPING, 1) != 0;
    s.szStunServers = DEFAULT_STUN_SERVERS;
    ini.ReadRaw(KEY_STUN_SERVERS, s.szStunServers);
    s.nPortMappingLease = ini.ReadInt(KEY_PORT_MAPPING_LEASE, 3600);
    s.szAddressEchoHost = ReadCut(ini, KEY_ADDRESS_ECHO_HOST, HOST_BYTES).value_or("");
}

std::vector<CIniFile::SText> ExitTexts(const SSettings& s) {
    return {
        Number(KEY_VOLUME_MIC, s.nVolumeMic),
        Number(KEY_VOLUME_SPK, s.nVolumeSpk),
        Number(KEY_REMOTE_IP, s.nRemoteIp),
        Number(KEY_REMOTE_PORT, s.nRemotePort),
        Number(KEY_SECURE_CODE, static_cast<int32_t>(s.nSecureCode)),
        Number(KEY_WINDOW_X, s.nWindowX),
        Number(KEY_WINDOW_Y, s.nWindowY),
        Number(KEY_AUTO_ONAIR, s.bAutoOnair ? 1 : 0),
        Number(KEY_AUTO_LISTEN, s.bAutoListen ? 1 : 0),
        Cp932Text(KEY_USERNAME, s.szUserName),
        Number(KEY_SERVER_MODE, s.bServerMode ? 1 : 0),
        Number(KEY_USE_GOGO, s.bUseGogo ? 1 : 0),
        Cp932Text(KEY_CODEC, CodecSettingName(s.eCodec)),
        Number(KEY_CLEAN_CAPTURE, s.bCleanCapture ? 1 : 0),
    };
}

// What the window's exit writes, less what a server without a window has not got.
std::vector<CIniFile::SText> HeadlessExitTexts(const SSettings& s) {
    return {
        Number(KEY_REMOTE_PORT, s.nRemotePort),
        Number(KEY_SECURE_CODE, static_cast<int32_t>(s.nSecureCode)),
        Cp932Text(KEY_USERNAME, s.szUserName),
        Number(KEY_SERVER_MODE, s.bServerMode ? 1 : 0),
        Number(KEY_USE_GOGO, s.bUseGogo ? 1 : 0),
        Cp932Text(KEY_CODEC, CodecSettingName(s.eCodec)),
    };
}

// The passphrase and the secure code in one write, so they are never found apart.
std::vector<CIniFile::SText> DialogTexts(const SSettings& s) {
    std::vector<CIniFile::SText> aTexts = SecureSettingTexts(s.szPassphrase, s.nSecureCode);
    aTexts.push_back(Cp932Text(KEY_REMOTE_HOST, s.szRemoteHost.value_or("")));
    aTexts.push_back(Number(KEY_SOCKET_BIND, s.bSocketBind ? 1 : 0));
    aTexts.push_back(Cp932Text(KEY_PTT_KEY, s.szPttKey));
    aTexts.push_back(Number(KEY_PTT_MODE, s.bPttToggle ? 1 : 0));
    for (CIniFile::SText& text : DeviceSettingTexts(s.szCaptureDevice, s.szPlaybackDevice)) {
        aTexts.push_back(std::move(text));
    }
    return aTexts;
}

}  // namespace

SSettings LoadSettings(CIniFile& ini) {
    SSettings settings;
    ReadWindow(ini, settings);
    ReadNetwork(ini, settings);
    ReadSession(ini, settings);
    ReadHandSet(ini, settings);
    return settings;
}

std::vector<CIniFile::SText> SettingTexts(const SSettings& settings, ESettingsSave eWhich) {
    switch (eWhich) {
        case ESettingsSave::Exit:
            return ExitTexts(settings);
        case ESettingsSave::HeadlessExit:
            return HeadlessExitTexts(settings);
        case ESettingsSave::Dialog:
            break;
    }
    return DialogTexts(settings);
}

CResult SaveSettings(CIniFile& ini, const SSettings& settings, ESettingsSave eWhich) {
    return ini.WriteTexts(SettingTexts(settings, eWhich));
}

const char* CodecSettingName(ECodecChoice eCodec) {
    switch (eCodec) {
        case ECodecChoice::Mp3:
            return "mp3";
        case ECodecChoice::Opus:
            return "opus";
        case ECodecChoice::Adpcm:
            break;
    }
    return "adpcm";
}
