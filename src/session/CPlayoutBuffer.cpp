#include "CPlayoutBuffer.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstring>

#include "AdpcmCodec.h"

namespace {

constexpr int ADPCM_RATE = 22050;
// Slack kept beyond the 1 % point of the arrivals' lateness (2 ms): a little room for the
// device's own timing without the cost of a whole unit.
constexpr int DELAY_MARGIN_FRAMES = CPlayoutBuffer::OUTPUT_RATE / 500;
// PCM streams carry decoded frames or MP3 payloads, told apart by the first byte.
constexpr int PCM_HANDOFF_BYTES = 1 + CPlayoutBuffer::MAX_PCM_FRAMES * 4;
constexpr int OPUS_HANDOFF_BYTES = 1 + OPUS_MAX_PAYLOAD_SIZE;  // the sender's number, the payload

int UnitFrames(EPlayoutCodec eCodec) {
    switch (eCodec) {
        case EPlayoutCodec::Adpcm:
            return CPlayoutBuffer::ADPCM_UNIT_FRAMES;
        case EPlayoutCodec::Opus:
            return CPlayoutBuffer::OPUS_UNIT_FRAMES;
        default:
            return CPlayoutBuffer::PCM_UNIT_FRAMES;
    }
}

int HandoffBytes(EPlayoutCodec eCodec) {
    switch (eCodec) {
        case EPlayoutCodec::Adpcm:
            return ADPCM_BLOCK_SIZE;
        case EPlayoutCodec::Opus:
            return OPUS_HANDOFF_BYTES;
        default:
            return PCM_HANDOFF_BYTES;
    }
}

// int16 values each slot holds: decoded ADPCM, decoded PCM, or an undecoded Opus frame.
int SlotValues(EPlayoutCodec eCodec) {
    switch (eCodec) {
        case EPlayoutCodec::Adpcm:
            return ADPCM_BLOCK_SAMPLES;
        case EPlayoutCodec::Opus:
            return (OPUS_MAX_FRAME_BYTES + 1) / 2;
        default:
            return 2 * CPlayoutBuffer::MAX_PCM_FRAMES;
    }
}

}  // namespace

CPlayoutBuffer::CPlayoutBuffer(EPlayoutCodec eCodec)
    : m_eCodec(eCodec),
      m_nUnitFrames(UnitFrames(eCodec)),
      m_handoff(HANDOFF_BLOCKS, HandoffBytes(eCodec)),
      m_concealer(eCodec == EPlayoutCodec::Adpcm ? ADPCM_RATE : OUTPUT_RATE,
                  eCodec == EPlayoutCodec::Adpcm ? 1 : 2),
      m_delay(UnitFrames(eCodec), DELAY_MARGIN_FRAMES, SHED_HOLDOFF_FRAMES),
      m_pSlots(new SSlot[POOL_BLOCKS]),
      m_pDrained(new uint8_t[static_cast<size_t>(m_handoff.SlotBytes())]),
      m_pUnit(new int16_t[static_cast<size_t>(2 * MAX_PCM_FRAMES)]) {
    const int nSlotValues = SlotValues(eCodec);
    m_pSampleStore.reset(new int16_t[static_cast<size_t>(POOL_BLOCKS * nSlotValues)]);
    for (int i = 0; i < POOL_BLOCKS; ++i) {
        m_pSlots[i].pOwner = this;
        m_pSlots[i].nIndex = i;
        m_pSlots[i].pSamples = &m_pSampleStore[static_cast<size_t>(i * nSlotValues)];
        m_pSlots[i].pBytes = reinterpret_cast<uint8_t*>(m_pSlots[i].pSamples);
        m_anFree[static_cast<size_t>(m_nFree++)] = POOL_BLOCKS - 1 - i;
    }
    m_pJitter = jitter_buffer_init(m_nUnitFrames);
    jitter_buffer_ctl(m_pJitter, JITTER_BUFFER_SET_DESTROY_CALLBACK,
                      reinterpret_cast<void*>(&CPlayoutBuffer::OnDiscarded));
    // Calling the delay update once by hand switches the buffer's own per-tick delay changes
    // off: it would shorten the delay by skipping whatever block lies at the play point, words
    // included. PlanDelay steers the depth instead.
    jitter_buffer_update_delay(m_pJitter, nullptr, nullptr);
    if (eCodec == EPlayoutCodec::Opus) {
        m_opus.Open();  // allocates once; a failure leaves Opus voice silent
    }
    if (eCodec == EPlayoutCodec::Pcm) {
        m_mp3.Open();  // allocates once; a failure leaves MP3 voice silent
    }
}

CPlayoutBuffer::~CPlayoutBuffer() {
    jitter_buffer_destroy(m_pJitter);
}

int CPlayoutBuffer::PushAdpcm(const uint8_t* pPayload, int nLength) {
    if (m_eCodec != EPlayoutCodec::Adpcm || pPayload == nullptr || nLength < ADPCM_BLOCK_SIZE) {
        return -1;
    }
    if (m_handoff.Push(pPayload, ADPCM_BLOCK_SIZE) != 0) {
        m_nDroppedOverflow.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return 0;
}

int CPlayoutBuffer::PushPcm(const int16_t* pFrames, int nFrames) {
    if (m_eCodec != EPlayoutCodec::Pcm || nFrames <= 0 || nFrames > MAX_PCM_FRAMES) {
        return -1;
    }
    std::array<uint8_t, PCM_HANDOFF_BYTES> aBytes;
    aBytes[0] = PCM_TAG_FRAMES;
    std::memcpy(&aBytes[1], pFrames, static_cast<size_t>(nFrames) * 4);
    if (m_handoff.Push(aBytes.data(), 1 + nFrames * 4) != 0) {
        m_nDroppedOverflow.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return 0;
}

int CPlayoutBuffer::PushMp3(const uint8_t* pPayload, int nLength) {
    if (m_eCodec != EPlayoutCodec::Pcm || pPayload == nullptr || nLength <= 0 ||
        nLength > MAX_MP3_PAYLOAD) {
        return -1;
    }
    std::array<uint8_t, 1 + MAX_MP3_PAYLOAD> aBytes;
    aBytes[0] = PCM_TAG_MP3;
    std::memcpy(&aBytes[1], pPayload, static_cast<size_t>(nLength));
    if (m_handoff.Push(aBytes.data(), 1 + nLength) != 0) {
        m_nDroppedOverflow.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return 0;
}

int CPlayoutBuffer::PushOpus(const uint8_t* pPayload, int nLength, uint8_t nStream) {
    if (m_eCodec != EPlayoutCodec::Opus || pPayload == nullptr ||
        nLength <= OPUS_PAYLOAD_HEADER_SIZE || nLength > OPUS_MAX_PAYLOAD_SIZE) {
        return -1;
    }
    // The sender's number travels in front of the payload, in the same handoff slot.
    std::array<uint8_t, OPUS_HANDOFF_BYTES> aBytes;
    aBytes[0] = nStream;
    std::memcpy(&aBytes[1], pPayload, static_cast<size_t>(nLength));
    if (m_handoff.Push(aBytes.data(), nLength + 1) != 0) {
        m_nDroppedOverflow.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return 0;
}

int CPlayoutBuffer::Pull(int16_t* pOut, int nFrames, SPullInfo* pInfo) {
    for (int nDone = 0; nDone < nFrames;) {
        if (m_nUnitPos == m_nUnitLength) {
            Refill();
        }
        const int n = std::min(nFrames - nDone, m_nUnitLength - m_nUnitPos);
        std::memcpy(pOut + 2 * nDone, &m_pUnit[static_cast<size_t>(2 * m_nUnitPos)],
                    static_cast<size_t>(n) * 4);
        if (pInfo != nullptr) {
            int& nCount = m_eUnitKind == EKind::Real        ? pInfo->nRealFrames
                          : m_eUnitKind == EKind::Concealed ? pInfo->nConcealedFrames
                                                            : pInfo->nSilentFrames;
            nCount += n;
        }
        m_nUnitPos += n;
        nDone += n;
    }
    m_nPullFrames = std::max(m_nPullFrames, nFrames);  // the device's step, for the next spurt
    return nFrames;
}

SPlayoutCounters CPlayoutBuffer::Counters() const {
    SPlayoutCounters c;
    c.nPlayed = m_nPlayed.load(std::memory_order_relaxed);
    c.nConcealed = m_nConcealed.load(std::memory_order_relaxed);
    c.nShed = m_nShed.load(std::memory_order_relaxed);
    c.nDroppedLate = m_nDroppedLate.load(std::memory_order_relaxed);
    c.nDroppedOverflow = m_nDroppedOverflow.load(std::memory_order_relaxed);
    c.nRecovered = m_nRecovered.load(std::memory_order_relaxed);
    return c;
}
