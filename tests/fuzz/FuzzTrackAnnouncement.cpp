// Any bytes as the UTF-16 text of a now-playing announcement: the parser stays inside its
// buffers and always leaves a terminated line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "TrackAnnouncement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    STrackAnnouncement ann;
    ParseAnnouncementBytes(std::span<const uint8_t>(pData, nSize), ann);
    if (strnlen(ann.szText, sizeof ann.szText) == sizeof ann.szText) {
        __builtin_trap();
    }
    return 0;
}
