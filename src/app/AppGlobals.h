#pragma once
// The shell's own globals. Thread rules: GUI thread only.

#include "CIniFile.h"

// Every persistent setting (talvane.ini in the working directory at start-up).
extern CIniFile g_IniFile;

// Settings keys.
inline constexpr const char* KEY_WINDOW_X = "WindowX";
inline constexpr const char* KEY_WINDOW_Y = "WindowY";
inline constexpr const char* KEY_SECURE_CODE = "SecureCode";
inline constexpr const char* KEY_REMOTE_HOST = "RemoteHost";
inline constexpr const char* KEY_REMOTE_PORT = "RemotePort";
inline constexpr const char* KEY_REMOTE_IP = "RemoteIp";
inline constexpr const char* KEY_SOCKET_BIND = "SocketBind";
inline constexpr const char* KEY_AUTO_LISTEN = "AutoListen";
inline constexpr const char* KEY_AUTO_ONAIR = "AutoOnair";
inline constexpr const char* KEY_VOLUME_SPK = "VolumeSpk";
inline constexpr const char* KEY_VOLUME_MIC = "VolumeMic";
inline constexpr const char* KEY_USERNAME = "Username";
inline constexpr const char* KEY_SERVER_MODE = "ServerMode";
inline constexpr const char* KEY_USE_GOGO = "UseGogo";
// adpcm, mp3 or opus; when absent (older files) UseGogo chooses between MP3 and ADPCM.
inline constexpr const char* KEY_CODEC = "Codec";
// Our own key: 1 (default) cleans the microphone before it is sent (high-pass, noise
// suppression, automatic gain with a limiter), 0 sends it as captured.
inline constexpr const char* KEY_CLEAN_CAPTURE = "CleanCapture";
// Our own key: the address-echo host of the public-address query, "host" or "host:port"
// (port 80 when none is given). No default: the query says so when it is not set.
inline constexpr const char* KEY_ADDRESS_ECHO_HOST = "AddressEchoHost";

// Our own key: secure mode's passphrase, UTF-8 in double quotes; empty or absent: secure mode
// off. Kept in clear like the secure code: see README.md.
inline constexpr const char* KEY_PASSPHRASE = "Passphrase";

inline constexpr int DEFAULT_PORT = 9013;
inline constexpr int MP3_KBPS = 112;
