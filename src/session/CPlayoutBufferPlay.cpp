// The audio-thread side of CPlayoutBuffer: draining the handoff, stamping, the jitter buffer's
// get/tick cycle, delay planning and concealment. Nothing here allocates, waits or logs.
#include <speex/speex_jitter.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "AdpcmCodec.h"
#include "CPlayoutBuffer.h"
#include "GainAndUpsample.h"

namespace {

int PeakOf(const int16_t* p, int n) {
    int nPeak = 0;
    for (int i = 0; i < n; ++i) {
        nPeak = std::max(nPeak, p[i] < 0 ? -p[i] : static_cast<int>(p[i]));
    }
    return nPeak;
}

// Unit counters run through hours of silence: they stop instead of overflowing.
int CountUp(int n) {
    return n < INT_MAX ? n + 1 : n;
}

}  // namespace

void CPlayoutBuffer::Refill() {
    Drain();
    m_nUnitPos = 0;
    m_delay.NotePlayed(m_nUnitFrames);
    m_nPlayStamp = Pointer();
    if (m_nLeadFrames > 0) {
        m_nUnitLength = std::min(m_nLeadFrames, MAX_PCM_FRAMES);
        m_nLeadFrames -= m_nUnitLength;
        std::fill_n(m_pUnit.get(), 2 * m_nUnitLength, int16_t{0});
        m_eUnitKind = EKind::Silence;
        return;
    }
    if (m_nInsertFrames > 0) {  // the delay is growing: fill, leave the timeline alone
        m_nInsertFrames -= m_nUnitFrames;
        ProduceGap(false);
        return;
    }
    int nAvailable = 0;
    jitter_buffer_ctl(m_pJitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &nAvailable);
    if (m_bIdle && nAvailable == 0) {
        // Between talk spurts the play point waits, so the buffer's statistics survive the
        // pause (it would reset itself after 20 misses) and the next spurt starts at the delay
        // they call for.
        ProduceGap(false);
        return;
    }
    if (m_eCodec == EPlayoutCodec::Adpcm && m_chain.Waiting() > 0) {
        // Blocks wait for one whose play time has come: it is lost, play on without it.
        const uint32_t nDue =
            static_cast<uint32_t>((m_chain.NextPosition() + m_nAnchor) * m_nUnitFrames);
        if (Behind(nDue) >= 0 && static_cast<int32_t>(Pointer() - nDue) >= 0) {
            SkipMissing();
        }
    }
    NoteBacklog(nAvailable);
    JitterBufferPacket packet{};
    int nResult = jitter_buffer_get(m_pJitter, &packet, m_nUnitFrames, nullptr);
    SSlot* pSlot = reinterpret_cast<SSlot*>(packet.data);
    if (nResult == JITTER_BUFFER_OK && pSlot != nullptr && pSlot->pOwner == this &&
        ShedInPause(*pSlot)) {
        jitter_buffer_tick(m_pJitter);
        m_nPlayStamp = Pointer();
        packet = JitterBufferPacket{};
        nResult = jitter_buffer_get(m_pJitter, &packet, m_nUnitFrames, nullptr);
        pSlot = reinterpret_cast<SSlot*>(packet.data);
    }
    if (nResult == JITTER_BUFFER_OK && pSlot != nullptr && pSlot->pOwner == this) {
        ProduceReal(*pSlot);
        Release(pSlot->nIndex);
    } else if (nResult == JITTER_BUFFER_INSERTION) {
        m_nInsertFrames = static_cast<int>(packet.span) - m_nUnitFrames;
        ProduceGap(false);
    } else {
        ProduceGap();
    }
    jitter_buffer_tick(m_pJitter);
    PlanDelay();
}

// A talk spurt that started on a burst (the sender or the network stalled, then delivered the
// backlog at once) holds more queued than the jitter calls for; its timings would keep the
// jitter buffer from shrinking for the length of its window. That surplus is shed in pauses.
void CPlayoutBuffer::NoteBacklog(int nAvailable) {
    if (m_bReanchored) {
        m_bReanchored = false;
        m_nBacklog = std::max(m_nBacklog, nAvailable - BACKLOG_SLACK_UNITS);
    }
    m_nBacklog = std::min(m_nBacklog, nAvailable);
}

// Sheds the block about to be played when it lies a quarter second into a pause and a backlog
// is left.
bool CPlayoutBuffer::ShedInPause(SSlot& slot) {
    if (m_nBacklog <= 0 ||
        m_nPauseUnits < (SHED_PAUSE_FRAMES + m_nUnitFrames - 1) / m_nUnitFrames) {
        return false;
    }
    if (m_eCodec == EPlayoutCodec::Opus) {
        // An Opus frame's level is known only once decoded; the decoder must see it anyway to
        // keep its history. When it sounds, the decoded unit is played as it stands.
        m_nPredecoded = DecodeOpus(slot);
        if (m_nPredecoded <= 0 || PeakOf(m_pUnit.get(), 2 * m_nPredecoded) >= SILENCE_PEAK) {
            return false;
        }
        m_nPredecoded = 0;
    } else {
        const int nValues = m_eCodec == EPlayoutCodec::Adpcm ? slot.nFrames : 2 * slot.nFrames;
        if (PeakOf(slot.pSamples, nValues) >= SILENCE_PEAK) {
            return false;
        }
        m_concealer.Remember(slot.pSamples, slot.nFrames);
    }
    --m_nBacklog;
    m_delay.Shift(-m_nUnitFrames);
    m_nShed.fetch_add(1, std::memory_order_relaxed);
    Release(slot.nIndex);
    return true;
}

void CPlayoutBuffer::Drain() {
    const bool bBurst = m_handoff.Waiting() >= CDelayPolicy::BURST;
    for (int nBytes = m_handoff.Pop(m_pDrained.get()); nBytes > 0;
         nBytes = m_handoff.Pop(m_pDrained.get())) {
        if (m_eCodec == EPlayoutCodec::Pcm) {
            DrainPcm(m_pDrained.get(), nBytes);
            continue;
        }
        const int nSlot = TakeSlot();
        if (nSlot < 0) {
            m_nDroppedOverflow.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        SSlot& slot = m_pSlots[nSlot];
        if (m_eCodec == EPlayoutCodec::Opus) {
            DrainOpus(nSlot, m_pDrained.get(), nBytes);
            continue;
        }
        slot.nFrames = ADPCM_BLOCK_SAMPLES;
        slot.link.head = AdpcmHeaderState(m_pDrained.get());
        slot.link.end = AdpcmDecodeBlock(slot.pSamples, m_pDrained.get());
        slot.link.nHandle = nSlot;
        slot.nArrival = Pointer();
        if (slot.link.head != slot.link.end) {
            if (m_bSilentRun && m_chain.Waiting() == 0 && !bBurst) {
                NoteOnset(slot.nArrival);
            }
            m_bSilentRun = false;  // a voiced block: the chain sees its order and any loss
            m_nSilentCount = 0;
        } else if (m_chain.Waiting() == 0 && !bBurst) {
            NoteSilentBlock(slot.nArrival);
        }
        CAdpcmChain::Events aEvents;
        const int n = m_chain.Add(slot.link, aEvents);
        for (int i = 0; i < n; ++i) {
            const SChainEvent& e = aEvents[static_cast<size_t>(i)];
            if (e.bLate) {
                // At least a unit late; by how much is unknown.
                m_delay.NoteArrival(-m_nUnitFrames);
                m_nDroppedLate.fetch_add(1, std::memory_order_relaxed);
                Release(e.nHandle);
            } else {
                PutStamped(e.nHandle, e.nPosition);
            }
        }
    }
    m_delay.EndPull();
}

// Digital silence repeats one coder state, so the chain sees no lost block among such blocks:
// after one it would place every later block a unit early, and each would come a unit late.
// Where each silent block would stand had it come with the typical slack is noted against the
// chain's next position; when the median of the last SILENT_RUN of them stands a unit ahead, a
// block was lost and the chain moves on by one. One block arriving late (a stall) moves no
// median; a burst is not noted at all.
void CPlayoutBuffer::NoteSilentBlock(uint32_t nArrival) {
    if (m_bIdle || m_delay.Count() < CDelayPolicy::MIN_ARRIVALS) {
        return;
    }
    const int nPending = std::max(0, m_nInsertFrames) + m_nLeadFrames;
    const uint32_t nExpected =
        static_cast<uint32_t>((m_chain.NextPosition() + m_nAnchor) * m_nUnitFrames);
    const int32_t nAhead =
        static_cast<int32_t>(nArrival - static_cast<uint32_t>(nPending) +
                             static_cast<uint32_t>(m_delay.TypicalSlack()) - nExpected);
    m_bSilentRun = true;
    m_anSilentAhead[static_cast<size_t>(m_nSilentNext)] = nAhead;
    m_nSilentNext = (m_nSilentNext + 1) % SILENT_RUN;
    m_nSilentCount = std::min(m_nSilentCount + 1, SILENT_RUN);
    if (m_nSilentCount < SILENT_RUN) {
        return;
    }
    std::array<int32_t, SILENT_RUN> anSorted = m_anSilentAhead;
    std::nth_element(anSorted.begin(), anSorted.begin() + SILENT_RUN / 2, anSorted.end());
    if (anSorted[SILENT_RUN / 2] >= m_nUnitFrames * 3 / 4) {
        m_chain.NotBefore(m_chain.NextPosition() + 1);
        m_nSilentCount = 0;
    }
}

// The first voiced block after silence follows any block of that silence in the chain, so a
// silent block it overtook leaves it a unit early, and every block of the phrase a unit late.
// Unless it came later than nearly all recent blocks, its arrival tells: it moves the chain on
// by one at most.
void CPlayoutBuffer::NoteOnset(uint32_t nArrival) {
    const int64_t nFromArrival = PositionFromArrival(
        nArrival - static_cast<uint32_t>(std::max(0, m_nInsertFrames) + m_nLeadFrames), 5);
    m_chain.NotBefore(std::min(nFromArrival, m_chain.NextPosition() + 1));
}

uint32_t CPlayoutBuffer::Pointer() const {
    return static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_pJitter));
}

int32_t CPlayoutBuffer::Behind(uint32_t nStamp) const {
    return static_cast<int32_t>(Pointer() - nStamp) / m_nUnitFrames;
}

// The position of a block that came at nArrival, as if its slack were the nPercent point of the
// recent arrivals' slack: from a low point, a position it has at least unless it was later than
// nearly every block before it. INT64_MIN while too few arrivals are known.
int64_t CPlayoutBuffer::PositionFromArrival(uint32_t nArrival, int nPercent) const {
    const int32_t nPoint = m_delay.Quantile(nPercent);
    if (nPoint == INT32_MIN || m_bIdle) {
        return INT64_MIN;
    }
    const int64_t nStamp = static_cast<int64_t>(nArrival) + nPoint;
    return (nStamp >= 0 ? nStamp / m_nUnitFrames : -1) - m_nAnchor;
}

void CPlayoutBuffer::SkipMissing() {
    CAdpcmChain::Events aEvents;
    const int nHandle = m_chain.NextRunHandle();
    const int64_t nRunPosition =
        nHandle < 0 ? INT64_MIN : PositionFromArrival(m_pSlots[nHandle].nArrival, 5);
    const int n = m_chain.SkipMissing(aEvents, nRunPosition);
    for (int i = 0; i < n; ++i) {
        const SChainEvent& e = aEvents[static_cast<size_t>(i)];
        PutStamped(e.nHandle, e.nPosition, false);
    }
}

void CPlayoutBuffer::PutStamped(int nSlot, int64_t nPosition, bool bArrival, bool bNewStream) {
    const uint32_t nPointer = Pointer();
    uint32_t nStamp = static_cast<uint32_t>((nPosition + m_nAnchor) * m_nUnitFrames);
    const int32_t nSlack = static_cast<int32_t>(nStamp - nPointer);
    const int32_t nBehind = Behind(nStamp);
    if (bArrival && !m_bIdle) {
        // Units still to be inserted hold the play point back: they are slack too.
        m_nLastSlack = nSlack + std::max(0, m_nInsertFrames) + m_nLeadFrames;
        m_delay.NoteArrival(m_nLastSlack);
    }
    if (nBehind > 0 && !m_bIdle && nBehind <= LATE_LIMIT_UNITS && !bNewStream &&
        m_eCodec != EPlayoutCodec::Pcm) {
        m_nDroppedLate.fetch_add(1, std::memory_order_relaxed);  // its place was concealed
        Release(nSlot);
        return;
    }
    // An Opus frame far ahead of everything played (a sender that jumped its sequence) does not
    // hold the pool for seconds: its stream starts again at the play point.
    const bool bFarAhead =
        m_eCodec == EPlayoutCodec::Opus && nSlack > OPUS_MAX_AHEAD_UNITS * m_nUnitFrames;
    if (m_bIdle ? nStamp != nPointer || m_nPullFrames > 0 : nBehind > 0 || bFarAhead) {
        // A new talk spurt, or a late block of a stream without order (played now): the
        // timeline starts again at the play point. A new spurt starts at the depth the recent
        // arrivals called for (their median slack), so what was learnt before the pause holds.
        if (m_bIdle) {
            // A talk spurt starts at least one device step late: the device takes a whole step
            // at once, and a block due inside it but drained only at the next would be late.
            // One that takes over from another stream still playing (the sender switched
            // codec) starts at that one's delay, so the two neither overlap nor leave a gap.
            // (MP3 has no late blocks: it plays in arrival order, so it needs no such step.)
            const int nStep = m_eCodec == EPlayoutCodec::Pcm ? 0 : m_nPullFrames;
            m_nLeadFrames = std::max({std::min(nStep, m_nUnitFrames), m_nHandoverSlack,
                                      static_cast<int>(m_delay.TypicalSlack())});
        } else {
            m_delay.Shift(-nSlack);
        }
        m_nAnchor = nPointer / m_nUnitFrames - nPosition;
        nStamp = nPointer;
        m_nLastSlack = m_nLeadFrames;
        m_bReanchored = true;
    }
    m_bIdle = false;
    JitterBufferPacket packet{};
    packet.span = static_cast<spx_uint32_t>(m_nUnitFrames);
    packet.len = 1;
    packet.data = reinterpret_cast<char*>(&m_pSlots[nSlot]);
    packet.timestamp = nStamp;
    m_pSlots[nSlot].bHeld = true;
    m_pSlots[nSlot].nStamp = nStamp;
    jitter_buffer_put(m_pJitter, &packet);
}

// Grows the depth at once by the units the policy asks for (filled by concealment); marks one
// unit for shedding in the next pause when the policy finds it spare.
void CPlayoutBuffer::PlanDelay() {
    const int nUnits = m_delay.Plan();
    if (nUnits > 0) {
        m_nInsertFrames += nUnits * m_nUnitFrames;
        m_nBacklog = 0;
    } else if (nUnits < 0) {
        m_nBacklog = std::max(m_nBacklog, 1);
    }
}

void CPlayoutBuffer::ProduceReal(SSlot& slot) {
    int16_t* pUnit = m_pUnit.get();
    if (m_eCodec == EPlayoutCodec::Opus) {
        ProduceOpus(slot);
        return;
    }
    if (m_eCodec == EPlayoutCodec::Adpcm) {
        std::copy_n(slot.pSamples, ADPCM_BLOCK_SAMPLES, pUnit);
        m_concealer.Resume(pUnit, ADPCM_BLOCK_SAMPLES);
        m_concealer.Remember(pUnit, ADPCM_BLOCK_SAMPLES);
        const int nPeak = PeakOf(pUnit, ADPCM_BLOCK_SAMPLES);
        Upsample2xStereo(pUnit, ADPCM_BLOCK_SAMPLES, m_nUpsampleCarry);
        m_nUnitLength = ADPCM_UNIT_FRAMES;
        m_nPauseUnits = nPeak < SILENCE_PEAK ? CountUp(m_nPauseUnits) : 0;
    } else {
        std::copy_n(slot.pSamples, 2 * slot.nFrames, pUnit);
        m_concealer.Resume(pUnit, slot.nFrames);
        m_concealer.Remember(pUnit, slot.nFrames);
        const int nPeak = PeakOf(pUnit, 2 * slot.nFrames);
        m_nUnitLength = slot.nFrames;
        m_nPauseUnits = nPeak < SILENCE_PEAK ? CountUp(m_nPauseUnits) : 0;
    }
    m_eUnitKind = EKind::Real;
    m_nGapUnits = 0;
    m_nPlayed.fetch_add(1, std::memory_order_relaxed);
}

void CPlayoutBuffer::ProduceGap(bool bMissing) {
    int16_t* pUnit = m_pUnit.get();
    int nSounding = 0;
    m_nUnitLength = m_nUnitFrames;
    if (m_nHandoverSlack >= 0) {
        // Another stream carries the voice now (the sender switched codec): nothing of this
        // one's is continued over it.
        m_concealer.Clear();
        m_nGapUnits = std::max(m_nGapUnits, OPUS_CONCEAL_UNITS);
        std::fill_n(pUnit, 2 * m_nUnitFrames, int16_t{0});
    } else if (m_eCodec == EPlayoutCodec::Opus) {
        nSounding = ConcealOpus(bMissing);
        if (nSounding > 0) {
            m_nUnitLength = nSounding;
        } else {
            std::fill_n(pUnit, 2 * m_nUnitFrames, int16_t{0});
        }
    } else if (m_eCodec == EPlayoutCodec::Adpcm) {
        nSounding = m_concealer.Conceal(pUnit, ADPCM_BLOCK_SAMPLES);
        Upsample2xStereo(pUnit, ADPCM_BLOCK_SAMPLES, m_nUpsampleCarry);
    } else {
        nSounding = m_concealer.Conceal(pUnit, m_nUnitFrames);
    }
    if (nSounding > 0) {
        m_eUnitKind = EKind::Concealed;
        m_nConcealed.fetch_add(1, std::memory_order_relaxed);
    } else {
        m_eUnitKind = EKind::Silence;
        int nAvailable = 0;
        jitter_buffer_ctl(m_pJitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &nAvailable);
        // A lost block inside a pause is not the end of a talk spurt: only a silence of the
        // stream as long as the latest a block may come lets the play point wait. A stream
        // that is idle (from the start) stays so until its next block.
        // Blocks waiting in the chain end it too: the play point must move to skip a lost one.
        m_bIdle = (m_bIdle || m_nGapUnits >= LATE_LIMIT_UNITS) && nAvailable == 0 &&
                  m_chain.Waiting() == 0 && m_nInsertFrames <= 0;
    }
    m_nGapUnits = CountUp(m_nGapUnits);
    m_nPauseUnits = CountUp(m_nPauseUnits);
}

int CPlayoutBuffer::TakeSlot() {
    return m_nFree > 0 ? m_anFree[static_cast<size_t>(--m_nFree)] : -1;
}

void CPlayoutBuffer::Release(int nSlot) {
    m_pSlots[nSlot].bHeld = false;
    m_anFree[static_cast<size_t>(m_nFree++)] = nSlot;
}

// The jitter buffer throws a block away: it lay behind the play point after the delay was cut.
void CPlayoutBuffer::OnDiscarded(void* pData) {
    SSlot* pSlot = static_cast<SSlot*>(pData);
    if (pSlot == nullptr || pSlot->pOwner == nullptr) {
        return;
    }
    pSlot->pOwner->m_nShed.fetch_add(1, std::memory_order_relaxed);
    pSlot->pOwner->Release(pSlot->nIndex);
}
