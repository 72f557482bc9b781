#pragma once
// The STUN binding exchange (request with no attributes, success or error response) as pure
// functions over bytes: what the program needs to learn the public address and port its UDP
// datagrams get from a NAT. Nothing here touches a socket.
//
// A response is taken only when every field checks: the two zero bits and the magic cookie, a
// length that is a multiple of four and matches the datagram exactly, attributes that fit the
// message, the transaction id we sent, a FINGERPRINT (when present) that matches, and no
// comprehension-required attribute this code does not know. Comprehension-optional attributes
// are skipped.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t STUN_HEADER_SIZE = 20;
constexpr uint32_t STUN_MAGIC_COOKIE = 0x2112A442;
constexpr uint16_t STUN_BINDING_REQUEST = 0x0001;
constexpr uint16_t STUN_BINDING_SUCCESS = 0x0101;
constexpr uint16_t STUN_BINDING_ERROR = 0x0111;
constexpr uint16_t STUN_ATTR_MAPPED_ADDRESS = 0x0001;
constexpr uint16_t STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020;
constexpr uint16_t STUN_ATTR_FINGERPRINT = 0x8028;

using StunTransactionId = std::array<uint8_t, 12>;

enum class EStunParse {
    Ok,
    NotStun,           // zero bits, cookie or length do not say STUN
    OtherTransaction,  // well formed, but not the id we wait for
    ErrorResponse,     // a binding error response to our request
    NotBindingAnswer,  // a request, an indication or another method
    Malformed,         // an attribute runs past the message, a bad address length or family
    UnknownRequired,   // a comprehension-required attribute we do not know
    BadFingerprint,
    NoAddress,  // a success response without a mapped address
};

struct SStunMapped {
    bool bIpv6 = false;
    uint16_t nPort = 0;                // host byte order
    std::array<uint8_t, 16> abAddr{};  // network byte order; the first 4 bytes for IPv4
};

// Writes the 20-byte binding request for id into pOut. Returns its size, or 0 when nOutSize is
// too small.
size_t WriteStunBindingRequest(const StunTransactionId& id, uint8_t* pOut, size_t nOutSize);

// True when the nSize bytes have a STUN header whose length matches the datagram exactly; id
// receives the transaction id. Cheap enough to try on every datagram.
bool ReadStunHeader(const uint8_t* pData, size_t nSize, StunTransactionId& id);

// Reads a binding response to the request with the id expected.
EStunParse ParseStunBindingResponse(const uint8_t* pData, size_t nSize,
                                    const StunTransactionId& expected, SStunMapped& mapped);

// The CRC-32 (ISO-HDLC) of nSize bytes, as FINGERPRINT uses it before its XOR.
uint32_t StunCrc32(const uint8_t* pData, size_t nSize);
