/*
 * Builds and recognises address-check records: a zeroed presence record whose name starts with
 * NUL, carries a cookie in the bytes after it and has the reserved byte set. IsAddressCheck reads
 * a hello's first record, while EchoesAddressCheck reads the second, the peer's copy of a hello,
 * and lets the cookie decide whether it was made for that source address.
 */
#include "AddressCheck.h"

#include <cstring>

namespace {

constexpr size_t RECORD = sizeof(PresenceRecord);

// The caller has checked that a whole record is present; only the fields a presence would set are
// tested, never the cookie bytes.
bool HasCheckShape(const uint8_t* pRecord) {
    const auto& rec = *reinterpret_cast<const PresenceRecord*>(pRecord);
    return rec.szName[0] == '\0' && rec.bListen == 0 && rec.bOnAir == 0 &&
           rec.bReserved == PRESENCE_ADDRESS_CHECK;
}

}  // namespace

PresenceRecord AddressCheckRecord(const CAddressCookie& cookie, const sockaddr_in& to,
                                  uint32_t nNowMs) {
    PresenceRecord rec{};
    uint8_t abCookie[CAddressCookie::COOKIE_SIZE];
    cookie.Make(to, nNowMs, abCookie);
    // The name field is exactly the NUL plus the cookie, so the copy below fills it to its end.
    static_assert(sizeof rec.szName == 1 + CAddressCookie::COOKIE_SIZE);
    std::memcpy(rec.szName + 1, abCookie, sizeof abCookie);
    rec.bReserved = PRESENCE_ADDRESS_CHECK;
    return rec;
}

bool IsAddressCheck(const uint8_t* pPayload, int nLength) {
    return pPayload != nullptr && nLength >= static_cast<int>(RECORD) && HasCheckShape(pPayload);
}

bool EchoesAddressCheck(const CAddressCookie& cookie, const sockaddr_in& from, uint32_t nNowMs,
                        const uint8_t* pPayload, int nLength) {
    // The sender's own record comes first and the echoed copy second, so two whole records are
    // needed.
    if (pPayload == nullptr || nLength < static_cast<int>(2 * RECORD)) {
        return false;
    }
    const uint8_t* pEcho = pPayload + RECORD;
    return HasCheckShape(pEcho) &&
           cookie.Check(from, nNowMs, pEcho + offsetof(PresenceRecord, szName) + 1);
}
