// The audio-thread side of a PCM stream: decoded frames are stamped as they are; MP3 payloads
// are decoded here, in the device's pull, in the order they arrived, and every decoded frame
// becomes the next unit. Nothing here allocates, waits or logs.
#include <cstring>

#include "CPlayoutBuffer.h"

void CPlayoutBuffer::DrainPcm(const uint8_t* pData, int nBytes) {
    if (nBytes < 2) {
        return;
    }
    if (pData[0] == PCM_TAG_MP3) {
        m_mp3.Feed(pData + 1, nBytes - 1);
        StampDecodedMp3();
        return;
    }
    const int nSlot = TakeSlot();
    if (nSlot < 0) {
        m_nDroppedOverflow.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    SSlot& slot = m_pSlots[nSlot];
    slot.nFrames = (nBytes - 1) / 4;
    std::memcpy(slot.pSamples, pData + 1, static_cast<size_t>(slot.nFrames) * 4);
    PutStamped(nSlot, m_nPcmNext++);
}

// Takes what the decoder has ready, one MPEG frame (1152 stereo frames) per unit. With no slot
// free the rest stays in the decoder and follows with the next payload.
void CPlayoutBuffer::StampDecodedMp3() {
    for (int i = 0; i < MP3_UNITS_PER_PAYLOAD; ++i) {
        const int nSlot = TakeSlot();
        if (nSlot < 0) {
            return;
        }
        SSlot& slot = m_pSlots[nSlot];
        slot.nFrames = m_mp3.Read(slot.pSamples, PCM_UNIT_FRAMES);
        if (slot.nFrames == 0) {
            Release(nSlot);
            return;
        }
        PutStamped(nSlot, m_nPcmNext++);
    }
}
