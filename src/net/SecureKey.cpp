/*
 * Derives the secure-mode key with Argon2id through libsodium's crypto_pwhash. The salt is a
 * BLAKE2b hash of a fixed domain text and the secure code, and keys are wiped on request or when
 * derivation fails.
 */
#include "SecureKey.h"

#include <sodium.h>

#include <cstring>

namespace {

constexpr char kSaltDomain[] = "talvane secure mode v1";

static_assert(SECURE_KEY_SIZE == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(crypto_pwhash_SALTBYTES == 16);

// 16 bytes of BLAKE2b over the domain text and the code (little-endian, as on the wire).
void MakeSalt(uint32_t nSecureCode, uint8_t (&abSalt)[crypto_pwhash_SALTBYTES]) {
    const uint8_t abCode[4] = {
        static_cast<uint8_t>(nSecureCode), static_cast<uint8_t>(nSecureCode >> 8),
        static_cast<uint8_t>(nSecureCode >> 16), static_cast<uint8_t>(nSecureCode >> 24)};
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with a 16-byte output, the salt size crypto_pwhash requires; the domain text
    // is hashed without its NUL.
    crypto_generichash_init(&state, nullptr, 0, sizeof abSalt);
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kSaltDomain),
                              sizeof kSaltDomain - 1);
    crypto_generichash_update(&state, abCode, sizeof abCode);
    crypto_generichash_final(&state, abSalt, sizeof abSalt);
}

}  // namespace

int DeriveSecureKey(const char* pPassphrase, size_t nLength, uint32_t nSecureCode,
                    ESecureKeyCost eCost, SSecureKey& key) {
    // Wiping first means every failure leaves a zeroed key with code 0.
    WipeSecureKey(key);
    if (pPassphrase == nullptr || nLength == 0 || nLength > crypto_pwhash_PASSWD_MAX) {
        return -1;
    }
    // sodium_init may run more than once; only a negative result is a failure.
    if (sodium_init() < 0) {
        return -2;
    }
    uint8_t abSalt[crypto_pwhash_SALTBYTES];
    MakeSalt(nSecureCode, abSalt);
    // Any cost other than Interactive takes libsodium's minimum limits.
    const bool bInteractive = eCost == ESecureKeyCost::Interactive;
    const unsigned long long nOps =
        bInteractive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN;
    const size_t nMem =
        bInteractive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN;
    if (crypto_pwhash(key.abKey, sizeof key.abKey, pPassphrase, nLength, abSalt, nOps, nMem,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // A failed hash may have written part of the key, so it is wiped again.
        WipeSecureKey(key);
        return -2;
    }
    // The code is recorded only once the derivation has succeeded.
    key.nSecureCode = nSecureCode;
    return 0;
}

void WipeSecureKey(SSecureKey& key) {
    sodium_memzero(key.abKey, sizeof key.abKey);
    key.nSecureCode = 0;
}
