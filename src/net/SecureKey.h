#pragma once
// The key of secure mode, derived from the passphrase with Argon2id (memory-hard, tenths of a
// second by design). Derive once when the settings change, never on the datagram path.
//
// The salt binds the key to the secure code: the same passphrase under another code gives an
// unrelated key, so a datagram can never be moved between two groups that share a passphrase.
// Thread rules: any thread; the function keeps no state.

#include <cstddef>
#include <cstdint>

constexpr size_t SECURE_KEY_SIZE = 32;  // bytes of an XChaCha20-Poly1305 key

struct SSecureKey {
    uint8_t abKey[SECURE_KEY_SIZE] = {};
    uint32_t nSecureCode = 0;  // the code the key was salted with, written into every header
};

// Interactive is for real use (64 MiB, a few tenths of a second); Minimum is for tests only.
enum class ESecureKeyCost { Interactive, Minimum };

// Derives the key for nLength bytes of passphrase (any bytes, the caller's UTF-8 text) and the
// secure code. Returns 0, -1 for an empty passphrase, -2 when the hash fails (out of memory).
int DeriveSecureKey(const char* pPassphrase, size_t nLength, uint32_t nSecureCode,
                    ESecureKeyCost eCost, SSecureKey& key);

// Overwrites the key bytes, for a key that is no longer needed.
void WipeSecureKey(SSecureKey& key);
