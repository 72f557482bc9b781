// The Opus side of CPlayoutBuffer's audio thread: frames are stamped from their sequence
// numbers, held undecoded, decoded at their play time, and a missing one is filled by the
// decoder itself. Nothing here allocates, waits or logs.
#include <algorithm>
#include <cstring>

#include "CPlayoutBuffer.h"

namespace {

int PeakOfStereo(const int16_t* p, int nFrames) {
    int nPeak = 0;
    for (int i = 0; i < 2 * nFrames; ++i) {
        nPeak = std::max(nPeak, p[i] < 0 ? -p[i] : static_cast<int>(p[i]));
    }
    return nPeak;
}

}  // namespace

// pData: the sender's number, then one PKT_VOICE_OPUS payload.
void CPlayoutBuffer::DrainOpus(int nSlot, const uint8_t* pData, int nBytes) {
    SOpusPayload parsed;
    if (nBytes < 2 || !ParseOpusPayload({pData + 1, static_cast<size_t>(nBytes - 1)}, parsed)) {
        Release(nSlot);
        return;
    }
    SSlot& slot = m_pSlots[nSlot];
    slot.nBytes = static_cast<int>(parsed.frame.size());
    std::memcpy(slot.pBytes, parsed.frame.data(), parsed.frame.size());
    const int nStream = pData[0];
    const int nStep =
        m_bOpusStarted && nStream == m_nOpusStream
            ? static_cast<int16_t>(static_cast<uint16_t>(parsed.nSequence - m_nOpusSequence))
            : OPUS_MAX_STEP + 1;
    slot.bNewStream = nStep > OPUS_MAX_STEP || nStep < -LATE_LIMIT_UNITS;
    int64_t nPosition = m_nOpusPosition + nStep;
    if (slot.bNewStream) {
        // Its timeline goes on from the last frame's: the new stream plays at the same depth.
        nPosition = m_nOpusPosition + 1;
        m_bOpusStarted = true;
        m_nOpusStream = nStream;
    }
    if (nStep > 0 || slot.bNewStream) {
        m_nOpusSequence = parsed.nSequence;
        m_nOpusPosition = nPosition;
    }
    const uint32_t nStamp = static_cast<uint32_t>((nPosition + m_nAnchor) * m_nUnitFrames);
    if (!slot.bNewStream && HeldAt(nStamp) != nullptr) {
        Release(nSlot);  // a duplicate of a frame still waiting
        return;
    }
    PutStamped(nSlot, nPosition, true, slot.bNewStream);
}

CPlayoutBuffer::SSlot* CPlayoutBuffer::HeldAt(uint32_t nStamp) {
    for (int i = 0; i < POOL_BLOCKS; ++i) {
        if (m_pSlots[i].bHeld && m_pSlots[i].nStamp == nStamp) {
            return &m_pSlots[i];
        }
    }
    return nullptr;
}

// Decodes the slot's frame into the unit; 0 when the packet is not a 20 ms frame.
int CPlayoutBuffer::DecodeOpus(SSlot& slot) {
    if (slot.bNewStream) {
        m_opus.Reset();
        slot.bNewStream = false;
    }
    return m_opus.Decode(slot.pBytes, slot.nBytes, m_pUnit.get());
}

void CPlayoutBuffer::ProduceOpus(SSlot& slot) {
    const int nFrames = m_nPredecoded > 0 ? m_nPredecoded : DecodeOpus(slot);
    m_nPredecoded = 0;
    if (nFrames <= 0) {
        ProduceGap();  // a packet the decoder refused counts as missing
        return;
    }
    m_nUnitLength = nFrames;
    m_nPauseUnits = PeakOfStereo(m_pUnit.get(), nFrames) < SILENCE_PEAK
                        ? std::min(m_nPauseUnits + 1, 1 << 30)
                        : 0;
    m_eUnitKind = EKind::Real;
    m_nGapUnits = 0;
    m_nPlayed.fetch_add(1, std::memory_order_relaxed);
}

// Fills the unit for a frame that is not here: from the next frame's FEC when that one is
// held and the frame is really missing (not a unit inserted to deepen the buffer), else by the
// decoder's concealment. Returns the frames written; 0 (silence) after OPUS_CONCEAL_UNITS.
int CPlayoutBuffer::ConcealOpus(bool bMissing) {
    if (m_nGapUnits >= OPUS_CONCEAL_UNITS) {
        return 0;
    }
    if (bMissing) {
        SSlot* pNext = HeldAt(m_nPlayStamp + static_cast<uint32_t>(m_nUnitFrames));
        if (pNext != nullptr && !pNext->bNewStream) {
            const int nFrames = m_opus.Recover(pNext->pBytes, pNext->nBytes, m_pUnit.get());
            if (nFrames > 0) {
                m_nRecovered.fetch_add(1, std::memory_order_relaxed);
                return nFrames;
            }
        }
    }
    return m_opus.Conceal(m_pUnit.get());
}
