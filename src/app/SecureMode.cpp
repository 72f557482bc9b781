#include "SecureMode.h"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <optional>

#include "AppGlobals.h"
#include "CUdpSocket.h"
#include "DebugLog.h"
#include "SecureKey.h"
#include "Settings.h"

namespace {

// What the socket was last given, as a hash: the passphrase itself is not kept here.
struct SAppliedSecureMode {
    const CUdpSocket* pSocket = nullptr;
    uint32_t nSecureCode = 0;
    uint8_t abPassphraseHash[crypto_generichash_BYTES] = {};
};

SAppliedSecureMode g_applied;

void HashPassphrase(const std::string& sz, uint8_t (&abHash)[crypto_generichash_BYTES]) {
    crypto_generichash(abHash, sizeof abHash, reinterpret_cast<const uint8_t*>(sz.data()),
                       sz.size(), nullptr, 0);
}

// 32 bits of a hash keyed with the key over a fixed text: equal keys give equal checks, and the
// check cannot be turned back into the key.
uint32_t KeyCheck(const SSecureKey& key) {
    static constexpr char CHECK_TEXT[] = "talvane key check";
    uint8_t abCheck[crypto_generichash_BYTES_MIN];
    crypto_generichash(abCheck, sizeof abCheck, reinterpret_cast<const uint8_t*>(CHECK_TEXT),
                       sizeof CHECK_TEXT - 1, key.abKey, sizeof key.abKey);
    return static_cast<uint32_t>(abCheck[0]) << 24 | static_cast<uint32_t>(abCheck[1]) << 16 |
           static_cast<uint32_t>(abCheck[2]) << 8 | abCheck[3];
}

}  // namespace

int ApplySecureMode(CUdpSocket& socket, const std::string& szPassphrase, uint32_t nSecureCode) {
    if (szPassphrase.empty()) {
        if (socket.IsSecure()) {
            DebugLog("secure mode off");
        }
        socket.SetSecureKey(nullptr);
        g_applied = SAppliedSecureMode{};
        return 0;
    }
    if (sodium_init() < 0) {
        return -1;
    }
    uint8_t abHash[crypto_generichash_BYTES];
    HashPassphrase(szPassphrase, abHash);
    if (socket.IsSecure() && g_applied.pSocket == &socket && g_applied.nSecureCode == nSecureCode &&
        std::memcmp(abHash, g_applied.abPassphraseHash, sizeof abHash) == 0) {
        return 0;  // the key the socket has is the one these settings give
    }
    SSecureKey key;
    const int nResult = DeriveSecureKey(szPassphrase.data(), szPassphrase.size(), nSecureCode,
                                        ESecureKeyCost::Interactive, key);
    if (nResult != 0) {
        DebugLog("secure mode: the key could not be derived (%d); nothing will get through",
                 nResult);
        randombytes_buf(key.abKey, sizeof key.abKey);
        key.nSecureCode = nSecureCode;
    }
    const uint32_t nKeyCheck = KeyCheck(key);
    socket.SetSecureKey(&key);
    WipeSecureKey(key);
    g_applied.pSocket = &socket;
    g_applied.nSecureCode = nSecureCode;
    std::memcpy(g_applied.abPassphraseHash, abHash, sizeof abHash);
    if (nResult != 0) {
        g_applied.pSocket = nullptr;  // try again at the next change
        return -1;
    }
    DebugLog("secure mode on (key check %08x)", static_cast<int>(nKeyCheck));
    return 0;
}

std::string CleanPassphrase(const std::string& szUtf8) {
    std::string sz;
    for (char c : szUtf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            sz.push_back(c);
        }
    }
    if (sz.size() > PASSPHRASE_BYTES) {
        // sz[n] continues a character: cut before that character starts. A character has at
        // most 3 continuation bytes; a longer run is no text, and walking it back could leave
        // nothing, turning secure mode off while the file holds a passphrase.
        size_t n = PASSPHRASE_BYTES;
        while (n > PASSPHRASE_BYTES - 3 && (static_cast<unsigned char>(sz[n]) & 0xC0) == 0x80) {
            --n;
        }
        sz.resize(n);
    }
    return sz;
}

int ApplySecureSettings(CUdpSocket& socket, const SSettings& settings) {
    socket.SetSecureCode(settings.nSecureCode);
    if (settings.bPassphraseUnusable && settings.szPassphrase.empty()) {
        // The file asks for secure mode but holds nothing usable: a key nobody has, never clear.
        if (sodium_init() < 0) {
            return -1;
        }
        uint8_t abRandom[32];
        randombytes_buf(abRandom, sizeof abRandom);
        char szNobodys[sizeof abRandom * 2 + 1];
        sodium_bin2hex(szNobodys, sizeof szNobodys, abRandom, sizeof abRandom);
        return ApplySecureMode(socket, szNobodys, settings.nSecureCode);
    }
    return ApplySecureMode(socket, settings.szPassphrase, settings.nSecureCode);
}

std::string ReadPassphraseSetting(const CIniFile& ini) {
    const std::optional<std::string> szValue = ini.ReadText(KEY_PASSPHRASE);
    if (!szValue) {
        return {};
    }
    // A NUL ends it, as it always did; then the same cleaning as the dialog's.
    return CleanPassphrase(szValue->substr(0, szValue->find('\0')));
}

bool PassphraseFitsSettings(const std::string& szPassphrase) {
    return g_IniFile.CanHoldText(KEY_PASSPHRASE, CleanPassphrase(szPassphrase), true);
}

std::vector<CIniFile::SText> SecureSettingTexts(const std::string& szPassphrase,
                                                uint32_t nSecureCode) {
    // The code is saved as a signed number, as it always was.
    return {Number(KEY_SECURE_CODE, static_cast<int32_t>(nSecureCode)),
            {KEY_PASSPHRASE, CleanPassphrase(szPassphrase), true}};
}
