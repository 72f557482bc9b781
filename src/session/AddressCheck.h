#pragma once
// Return routability for hellos, in plain mode as in secure mode. An address learned from the
// network gets nothing bigger than what it sent until it has shown that it receives our
// datagrams: its hello is answered with one address check, a hello of one record that carries a
// cookie (CAddressCookie) where a presence record's name would follow its NUL. Every program of
// this protocol copies the last hello's first record into its own hellos, behind its own record,
// so a real sender brings the cookie back with its next hello; a forged source address never
// sees it. The answer is as large as the smallest hello it answers (28 bytes), so a spoofed
// hello earns its sender at most its own size.
//
// An address check record: name byte 0 NUL, the cookie in name bytes 1..16, LISTEN and ONAIR 0,
// the reserved byte PRESENCE_ADDRESS_CHECK. A program that knows nothing of it shows a peer with
// an empty name until the first status text or hello follows.

#include <netinet/in.h>

#include <cstdint>

#include "CAddressCookie.h"
#include "PacketTypes.h"

constexpr int ADDRESS_CHECK_PAYLOAD = sizeof(PresenceRecord);

// The record that asks `to` to show it receives our datagrams.
PresenceRecord AddressCheckRecord(const CAddressCookie& cookie, const sockaddr_in& to,
                                  uint32_t nNowMs);
// The hello's first record is an address check (someone asks us), not a presence.
bool IsAddressCheck(const uint8_t* pPayload, int nLength);
// The hello's second record (the copy of the last hello it received) is the check we sent
// `from`: `from` receives what we send it.
bool EchoesAddressCheck(const CAddressCookie& cookie, const sockaddr_in& from, uint32_t nNowMs,
                        const uint8_t* pPayload, int nLength);
