#pragma once
// Secure mode from the settings: the passphrase (UTF-8 bytes, as typed) and the secure code give
// the transport its seal. Deriving the key costs about a tenth of a second and 64 MiB (Argon2id),
// so it runs only when the passphrase or the code differ from what the socket has.
//
// Thread rules: GUI thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CIniFile.h"

class CUdpSocket;
struct SSettings;

// An empty passphrase turns secure mode off. The log says "secure mode on" with a key check: 32
// bits of a keyed hash of a fixed text, which tells whether two copies hold the same key and
// nothing about the key that one sealed datagram on the wire would not. Returns 0, or -1 when the
// key could not be derived: then the socket gets a seal with a random key nobody shares, so that
// nothing is sent or taken in clear while the user believes secure mode is on.
int ApplySecureMode(CUdpSocket& socket, const std::string& szPassphrase, uint32_t nSecureCode);
// Gives the socket the settings' secure code (for the datagrams' headers) and their seal.
int ApplySecureSettings(CUdpSocket& socket, const SSettings& settings);

// The passphrase as the settings hold it: control characters (a pasted line break) removed,
// at most PASSPHRASE_BYTES bytes, never cutting a UTF-8 character.
constexpr size_t PASSPHRASE_BYTES = 256;
std::string CleanPassphrase(const std::string& szUtf8);

// The Passphrase setting of talvane.ini as UTF-8 text, "" when absent, whatever the file's
// encoding: the key is derived from these bytes, so a passphrase written in a CP932 file, in a
// UTF-8 file or typed in the dialog gives the same key. It is written in double quotes so that
// spaces at either end survive.
std::string ReadPassphraseSetting(const CIniFile& ini);
// False, writing nothing, when the file's encoding cannot hold the passphrase (a character CP932
// lacks in a CP932 file): the dialog asks for another one rather than store it mangled.
[[nodiscard]] bool PassphraseFitsSettings(const std::string& szPassphrase);
// The passphrase and the secure code as entries of one write (CIniFile::WriteTexts), so that
// they are saved together or not at all.
std::vector<CIniFile::SText> SecureSettingTexts(const std::string& szPassphrase,
                                                uint32_t nSecureCode);
