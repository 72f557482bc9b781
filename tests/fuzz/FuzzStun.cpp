// Any datagram as a STUN binding response: the first 12 bytes are the transaction id waited
// for, the rest is the datagram (also tried with its own id, so the attribute walk is reached
// on most inputs). The codec must never read past the bytes given nor accept an answer whose
// length field disagrees with the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StunMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 12) {
        return 0;
    }
    StunTransactionId expected;
    std::memcpy(expected.data(), pData, expected.size());
    // Copy into an exact-size buffer so that any read past the datagram is caught.
    const std::vector<uint8_t> datagram(pData + 12, pData + nSize);
    SStunMapped mapped;
    ParseStunBindingResponse(datagram.data(), datagram.size(), expected, mapped);
    StunTransactionId own;
    if (ReadStunHeader(datagram.data(), datagram.size(), own)) {
        const EStunParse eResult =
            ParseStunBindingResponse(datagram.data(), datagram.size(), own, mapped);
        const size_t nDeclared = (static_cast<size_t>(datagram[2]) << 8) | datagram[3];
        if (eResult == EStunParse::Ok && nDeclared + STUN_HEADER_SIZE != datagram.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
