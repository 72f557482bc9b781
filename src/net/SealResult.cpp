/*
 * Formats the dropped-datagram counts into one log line.
 */
#include "SealResult.h"

#include <cstdio>

int FormatSealFailures(const SSealFailures& failures, char* pszOut, size_t nSize) {
    if (pszOut == nullptr || nSize == 0) {
        return 0;
    }
    const int n =
        std::snprintf(pszOut, nSize,
                      "secure mode: dropped %u datagrams since the last report (wrong "
                      "passphrase or damaged %u, replayed %u, malformed %u)",
                      failures.Total(), failures.nBadTag, failures.nReplay, failures.nMalformed);
    // snprintf reports the untruncated length, so the result is capped at nSize - 1, the bytes
    // actually written: with nSize 32 it returns 31. An encoding error gives 0.
    return n < 0 ? 0 : (static_cast<size_t>(n) < nSize ? n : static_cast<int>(nSize) - 1);
}
