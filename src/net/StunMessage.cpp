/*
 * Builds STUN binding requests and checks binding responses byte by byte, reading and writing
 * every multi-byte field big-endian. ParseStunBindingResponse first runs ReadStunHeader, then
 * compares the transaction id and the message type, then walks the attributes in order.
 * FINGERPRINT is checked with StunCrc32, the first XOR-MAPPED-ADDRESS and the first MAPPED-ADDRESS
 * are decoded by ReadAddress, and any other comprehension-required type passes only if
 * IsKnownRequired lists it. The whole attribute walk runs before an error response is reported, so
 * a broken error response returns the parse failure instead.
 */
#include "StunMessage.h"

#include <cstring>

namespace {

// XORed into the CRC before comparing it with a FINGERPRINT value.
constexpr uint32_t FINGERPRINT_XOR = 0x5354554e;
constexpr uint8_t FAMILY_IPV4 = 0x01;
constexpr uint8_t FAMILY_IPV6 = 0x02;

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void Write16(uint8_t* p, uint16_t n) {
    p[0] = static_cast<uint8_t>(n >> 8);
    p[1] = static_cast<uint8_t>(n);
}

void Write32(uint8_t* p, uint32_t n) {
    Write16(p, static_cast<uint16_t>(n >> 16));
    Write16(p + 2, static_cast<uint16_t>(n));
}

// Comprehension-required attributes a binding response may carry that need no action from a
// client that sent no credentials: the mapped addresses are read, the rest are skipped.
bool IsKnownRequired(uint16_t nType) {
    switch (nType) {
        // True only lets the attribute be skipped. The two address types reach this switch only as
        // a second occurrence of the same attribute, which is then ignored.
        case 0x0001:  // MAPPED-ADDRESS
        case 0x0006:  // USERNAME
        case 0x0008:  // MESSAGE-INTEGRITY
        case 0x0009:  // ERROR-CODE
        case 0x000A:  // UNKNOWN-ATTRIBUTES
        case 0x0014:  // REALM
        case 0x0015:  // NONCE
        case 0x001C:  // MESSAGE-INTEGRITY-SHA256
        case 0x001D:  // PASSWORD-ALGORITHM
        case 0x001E:  // USERHASH
        case 0x0020:  // XOR-MAPPED-ADDRESS
            return true;
        default:
            return false;
    }
}

// Reads an address attribute's value (family, port, address); XORed when bXor.
bool ReadAddress(const uint8_t* pValue, size_t nLength, bool bXor, const uint8_t* pHeader,
                 SStunMapped& mapped) {
    if (nLength < 4) {
        return false;
    }
    // pValue[0] is not checked. Family 1 needs 4 address bytes and family 2 needs 16; any other
    // family is rejected. The value length must be exactly 4 more, that is 8 or 20.
    const uint8_t nFamily = pValue[1];
    const size_t nAddrSize = nFamily == FAMILY_IPV4 ? 4 : nFamily == FAMILY_IPV6 ? 16 : 0;
    if (nAddrSize == 0 || nLength != 4 + nAddrSize) {
        return false;
    }
    SStunMapped result;
    result.bIpv6 = nFamily == FAMILY_IPV6;
    result.nPort = Read16(pValue + 2);
    std::memcpy(result.abAddr.data(), pValue + 4, nAddrSize);
    if (bXor) {
        // The port is XORed with the cookie's high 16 bits, 0x2112.
        result.nPort ^= static_cast<uint16_t>(STUN_MAGIC_COOKIE >> 16);
        // The key is the cookie and then the transaction id, as they stand in the header.
        for (size_t i = 0; i < nAddrSize; ++i) {
            // IPv4 stops after 4 bytes, so only the cookie is used; IPv6 uses the cookie and all
            // 12 bytes of the id.
            result.abAddr[i] ^= pHeader[4 + i];
        }
    }
    // mapped is written only on success; a failed read leaves the caller's value untouched.
    mapped = result;
    return true;
}

}  // namespace

uint32_t StunCrc32(const uint8_t* pData, size_t nSize) {
    uint32_t nCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < nSize; ++i) {
        nCrc ^= pData[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (nCrc & 1u) is all ones when the low bit is set and 0 otherwise. The mask
            // therefore XORs in the reflected polynomial without a branch.
            nCrc = (nCrc >> 1) ^ (0xEDB88320u & (0u - (nCrc & 1u)));
        }
    }
    return ~nCrc;
}

size_t WriteStunBindingRequest(const StunTransactionId& id, uint8_t* pOut, size_t nOutSize) {
    // Returns 0 for a null or short buffer. The request's length field is 0 because it carries no
    // attributes.
    if (pOut == nullptr || nOutSize < STUN_HEADER_SIZE) {
        return 0;
    }
    Write16(pOut, STUN_BINDING_REQUEST);
    Write16(pOut + 2, 0);
    Write32(pOut + 4, STUN_MAGIC_COOKIE);
    std::memcpy(pOut + 8, id.data(), id.size());
    return STUN_HEADER_SIZE;
}

bool ReadStunHeader(const uint8_t* pData, size_t nSize, StunTransactionId& id) {
    if (pData == nullptr || nSize < STUN_HEADER_SIZE || (pData[0] & 0xC0) != 0 ||
        Read32(pData + 4) != STUN_MAGIC_COOKIE) {
        return false;
    }
    const size_t nLength = Read16(pData + 2);
    // The declared length must account for every byte after the header, so a datagram with
    // trailing bytes fails here.
    if (nLength % 4 != 0 || STUN_HEADER_SIZE + nLength != nSize) {
        return false;
    }
    std::memcpy(id.data(), pData + 8, id.size());
    return true;
}

EStunParse ParseStunBindingResponse(const uint8_t* pData, size_t nSize,
                                    const StunTransactionId& expected, SStunMapped& mapped) {
    StunTransactionId id;
    if (!ReadStunHeader(pData, nSize, id)) {
        return EStunParse::NotStun;
    }
    if (id != expected) {
        return EStunParse::OtherTransaction;
    }
    const uint16_t nType = Read16(pData);
    if (nType != STUN_BINDING_SUCCESS && nType != STUN_BINDING_ERROR) {
        return EStunParse::NotBindingAnswer;
    }
    bool bXorSeen = false;
    bool bPlainSeen = false;
    SStunMapped xorMapped;
    SStunMapped plainMapped;
    size_t nAt = STUN_HEADER_SIZE;
    while (nAt < nSize) {
        if (nSize - nAt < 4) {
            return EStunParse::Malformed;
        }
        const uint16_t nAttr = Read16(pData + nAt);
        const size_t nLength = Read16(pData + nAt + 2);
        // The value is padded to a multiple of four, so a length of 5 occupies 8 bytes before the
        // next attribute.
        const size_t nPadded = (nLength + 3) & ~size_t{3};
        const uint8_t* pValue = pData + nAt + 4;
        // The remaining space is computed by subtraction, which cannot wrap here because at least
        // 4 bytes remain. A value running past the datagram is rejected before it is read.
        if (nPadded > nSize - nAt - 4) {
            return EStunParse::Malformed;
        }
        if (nAttr == STUN_ATTR_FINGERPRINT) {
            // Always last; the CRC covers the message up to it, with the length as sent.
            if (nLength != 4 || nAt + 8 != nSize) {
                return EStunParse::Malformed;
            }
            if ((StunCrc32(pData, nAt) ^ FINGERPRINT_XOR) != Read32(pValue)) {
                return EStunParse::BadFingerprint;
            }
        } else if (nAttr == STUN_ATTR_XOR_MAPPED_ADDRESS && !bXorSeen) {
            if (!ReadAddress(pValue, nLength, true, pData, xorMapped)) {
                return EStunParse::Malformed;
            }
            bXorSeen = true;
        } else if (nAttr == STUN_ATTR_MAPPED_ADDRESS && !bPlainSeen) {
            if (!ReadAddress(pValue, nLength, false, pData, plainMapped)) {
                return EStunParse::Malformed;
            }
            bPlainSeen = true;
        } else if (nAttr < 0x8000 && !IsKnownRequired(nAttr)) {
            return EStunParse::UnknownRequired;
        }
        nAt += 4 + nPadded;
    }
    if (nType == STUN_BINDING_ERROR) {
        return EStunParse::ErrorResponse;
    }
    // If both address types were present, the XOR one wins.
    if (!bXorSeen && !bPlainSeen) {
        return EStunParse::NoAddress;
    }
    // The XORed address is the one a NAT that rewrites addresses in payloads leaves alone.
    mapped = bXorSeen ? xorMapped : plainMapped;
    return EStunParse::Ok;
}
