#pragma once
// Return routability without state: a cookie is a keyed hash of a sender's address and port and
// of the current minute, under a secret drawn at construction. Sent to an address, it comes back
// only from a party that receives what is sent there, so a forged source address cannot show
// one. A cookie stays valid for the minute it was made in and the next one; nothing is stored
// per sender, so a flood of senders costs no memory.
//
// Thread rules: the secret is fixed at construction; Make and Check from any thread.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

class CAddressCookie {
public:
    static constexpr size_t COOKIE_SIZE = 16;
    static constexpr uint32_t kEpochMs = 60000;

    CAddressCookie();
    ~CAddressCookie();
    CAddressCookie(const CAddressCookie&) = delete;
    CAddressCookie& operator=(const CAddressCookie&) = delete;

    // The cookie for addr at tick nNowMs (milliseconds, wrap-around allowed).
    void Make(const sockaddr_in& addr, uint32_t nNowMs, uint8_t (&abCookie)[COOKIE_SIZE]) const;
    // True when pCookie (COOKIE_SIZE bytes) is addr's cookie of this epoch or the one before.
    bool Check(const sockaddr_in& addr, uint32_t nNowMs, const uint8_t* pCookie) const;

private:
    void MakeForEpoch(const sockaddr_in& addr, uint32_t nEpoch,
                      uint8_t (&abCookie)[COOKIE_SIZE]) const;

    uint8_t m_abSecret[32] = {};
};
