#pragma once
// Every setting of talvane.ini the program uses, as one typed object: read once at start-up
// (each value checked, a refused one reported once and kept in the file), changed in memory, and
// saved through one atomic replacement of the file at the dialog's OK and at exit. The secure
// code lives here; the socket is given a copy for the datagrams' headers.
//
// Thread rules: GUI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CIniFile.h"
#include "ServerOptions.h"

inline constexpr int VOLUME_MAX = 48;
inline constexpr int DEFAULT_VOLUME = 24;

struct SSettings {
    int nWindowX = 0;  // the client area's corner
    int nWindowY = 0;
    uint32_t nSecureCode = 0;
    std::string szPassphrase;  // UTF-8, cleaned; empty: secure mode off
    // The file holds a passphrase that cleans to nothing (control characters only, a NUL first):
    // secure mode with a key nobody has, never in clear, until the dialog sets one.
    bool bPassphraseUnusable = false;
    std::optional<std::string> szRemoteHost;  // CP932, as saved; absent: none saved
    int nRemotePort = 9013;
    int nRemoteIp = 0;  // written for older readers; the program never uses it
    bool bSocketBind = true;
    bool bAutoListen = true;
    bool bAutoOnair = true;
    int nVolumeSpk = DEFAULT_VOLUME;
    int nVolumeMic = DEFAULT_VOLUME;
    std::string szUserName = "unnamed";  // CP932
    bool bServerMode = false;
    ECodecChoice eCodec = ECodecChoice::Adpcm;
    bool bUseGogo = false;  // what UseGogo saves: MP3 chosen and the encoder there
    bool bCleanCapture = true;
    std::string szPttKey;  // Latin-1 key name; empty: none
    bool bPttToggle = false;
    std::string szCaptureDevice;  // UTF-8 names; empty: the system default
    std::string szPlaybackDevice;
    // Set by hand only: router port mapping, STUN servers, the public-address query's host.
    bool bPortMapping = true;
    std::string szStunServers;          // as written; the default list when absent
    uint32_t nPortMappingLease = 3600;  // seconds, as written; NAT setup bounds it
    std::string szAddressEchoHost;
};

// The program's settings, loaded when the window or the headless server starts.
extern SSettings g_Settings;

// Reads every setting from the store once; refused values go to its bad-value handler.
SSettings LoadSettings(CIniFile& ini);

// The keys a save writes, each from its field. Exit writes what the window changes, OK what the
// dialog changes; each leaves every other key, comment and unknown line as it was.
enum class ESettingsSave { Exit, HeadlessExit, Dialog };
std::vector<CIniFile::SText> SettingTexts(const SSettings& settings, ESettingsSave eWhich);
// One atomic replacement of the file with those keys: all written, or none.
CResult SaveSettings(CIniFile& ini, const SSettings& settings, ESettingsSave eWhich);

const char* CodecSettingName(ECodecChoice eCodec);
