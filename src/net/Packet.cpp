/*
 * Encodes and decodes the 8-byte datagram header: a 32-bit secure code least significant byte
 * first, the type byte, a zero byte, and the payload length most significant byte first.
 */
#include "Packet.h"

void WritePacketHeader(uint8_t* pHeader, uint32_t nSecureCode, int nType, size_t nLength) {
    pHeader[0] = static_cast<uint8_t>(nSecureCode);
    pHeader[1] = static_cast<uint8_t>(nSecureCode >> 8);
    pHeader[2] = static_cast<uint8_t>(nSecureCode >> 16);
    pHeader[3] = static_cast<uint8_t>(nSecureCode >> 24);
    pHeader[4] = static_cast<uint8_t>(nType);
    pHeader[5] = 0;
    // Only the low 16 bits of the length fit, so a length of 300 goes out as 01 2C.
    pHeader[6] = static_cast<uint8_t>(nLength >> 8);
    pHeader[7] = static_cast<uint8_t>(nLength);
}

bool ParsePacket(const uint8_t* pData, size_t nReceived, SPacketView& view) {
    if (pData == nullptr || nReceived < PACKET_HEADER_SIZE) {
        return false;
    }
    const size_t nDeclared = static_cast<size_t>(pData[6]) * 256u + pData[7];
    // The declared length is compared with the bytes left after the header, so the subtraction
    // cannot wrap. Bytes beyond the declared length are allowed and ignored.
    if (nDeclared > nReceived - PACKET_HEADER_SIZE) {
        return false;
    }
    view.nSecureCode = static_cast<uint32_t>(pData[0]) | (static_cast<uint32_t>(pData[1]) << 8) |
                       (static_cast<uint32_t>(pData[2]) << 16) |
                       (static_cast<uint32_t>(pData[3]) << 24);
    view.nType = pData[4];
    view.pPayload = pData + PACKET_HEADER_SIZE;
    view.nLength = static_cast<int>(nDeclared);
    return true;
}
