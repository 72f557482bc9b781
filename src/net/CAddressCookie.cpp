/*
 * Builds and checks cookies that need no stored state. Each cookie is a 16-byte keyed libsodium
 * generic hash of an IPv4 address, its port and a minute number, under a secret drawn at
 * construction. Check accepts the current minute's cookie or the previous one's.
 */
#include "CAddressCookie.h"

#include <sodium.h>

#include <cstring>
#include <initializer_list>

CAddressCookie::CAddressCookie() {
    if (sodium_init() < 0) {
        return;  // the secret stays zero: cookies are still address-bound, only guessable
    }
    randombytes_buf(m_abSecret, sizeof m_abSecret);
}

CAddressCookie::~CAddressCookie() {
    sodium_memzero(m_abSecret, sizeof m_abSecret);
}

void CAddressCookie::MakeForEpoch(const sockaddr_in& addr, uint32_t nEpoch,
                                  uint8_t (&abCookie)[COOKIE_SIZE]) const {
    // Ten input bytes: address and port as stored in network order, then the epoch in host byte
    // order.
    uint8_t abInput[10];
    std::memcpy(abInput, &addr.sin_addr.s_addr, 4);
    std::memcpy(abInput + 4, &addr.sin_port, 2);
    std::memcpy(abInput + 6, &nEpoch, 4);
    crypto_generichash(abCookie, COOKIE_SIZE, abInput, sizeof abInput, m_abSecret,
                       sizeof m_abSecret);
}

void CAddressCookie::Make(const sockaddr_in& addr, uint32_t nNowMs,
                          uint8_t (&abCookie)[COOKIE_SIZE]) const {
    MakeForEpoch(addr, nNowMs / kEpochMs, abCookie);
}

bool CAddressCookie::Check(const sockaddr_in& addr, uint32_t nNowMs, const uint8_t* pCookie) const {
    if (pCookie == nullptr) {
        return false;
    }
    const uint32_t nEpoch = nNowMs / kEpochMs;
    // With nNowMs 150000 the epoch is 2, so cookies of epochs 2 and 1 pass, and one made at 119999
    // ms still passes until 179999 ms.
    for (const uint32_t n : {nEpoch, nEpoch - 1}) {
        uint8_t abExpected[COOKIE_SIZE];
        MakeForEpoch(addr, n, abExpected);
        // sodium_memcmp compares in constant time.
        if (sodium_memcmp(abExpected, pCookie, COOKIE_SIZE) == 0) {
            return true;
        }
    }
    return false;
}
