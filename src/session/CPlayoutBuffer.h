#pragma once
// The receiver's adaptive playout buffer for one incoming voice stream. The network thread pushes
// received blocks; the playback device's callback pulls 44100 Hz stereo frames. Between them:
//
// - ADPCM blocks are put back into coding order from their coder-state chain (CAdpcmChain) and
//   stamped with their chain position x 512 output frames. MP3 payloads carry no order of their
//   own: they are decoded on the audio thread in arrival order (CPlayoutBufferMp3.cpp) and each
//   decoded frame is stamped as the next unit. Opus frames are stamped from their sequence numbers
//   (x 882 output frames, 20 ms) and stay undecoded until their play time (CPlayoutBufferOpus.cpp).
// - libspeexdsp's jitter buffer holds the stamped blocks, hands them out in stamp order, drops
//   blocks that come after their play time. Its own delay control is switched off: its estimate
//   settles about one unit above the fastest arrival, too little for a path that jitters by tens
//   of milliseconds.
// - The depth is this class's own (CDelayPolicy): every arrival's slack (how long before its
//   play time it came) goes into a window of recent arrivals, and the depth follows the window's
//   1 % point plus a small margin: it grows at once by the units it lacks (concealment fills
//   them) and sheds one unit at a time, only inside a pause between phrases. The window lives
//   on through pauses, so a new talk spurt starts at the depth the last one had learnt.
// - A missing block is filled with a pitch-period continuation of the last voice that fades out
//   by 60 ms (CLossConcealer), then silence; the next real block starts from its own header.
//   A missing Opus frame is filled by the Opus decoder alone (FEC from the next frame when it
//   is held, its loss concealment otherwise), never by both.
//
// Output per unit is marked real, concealed or silence (SPullInfo): only real frames may be
// recorded or relayed. The volume stage and level meter stay with the caller.
//
// Thread rules:
// - PushAdpcm / PushPcm / PushMp3 / PushOpus: one network thread. They copy the block into a
// lock-free handoff ring
//   and return; they never wait for the audio thread.
// - Pull: one audio thread (the device callback). It drains the ring and does all ordering,
//   jitter-buffer work, decoding and concealment itself, so the jitter buffer and the chain have
//   a single owner and no lock exists anywhere. Pull never allocates, waits or logs.
// - Counters() and Target(): any thread (relaxed atomics, for a once-a-minute summary).
// - Construction and destruction: the owner's thread, while neither side runs.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "AdpcmChainState.h"
#include "CAdpcmChain.h"
#include "CBlockHandoff.h"
#include "CDelayPolicy.h"
#include "CLossConcealer.h"
#include "CMp3PlayDecoder.h"
#include "COpusPlayDecoder.h"
#include "OpusPayload.h"
#include "PacketTypes.h"

struct JitterBuffer_;

enum class EPlayoutCodec { Adpcm, Pcm, Opus };

struct SPlayoutCounters {
    uint64_t nPlayed = 0;           // real blocks played
    uint64_t nConcealed = 0;        // units filled by continuation of the last voice
    uint64_t nShed = 0;             // blocks skipped to shorten the delay (in pauses)
    uint64_t nDroppedLate = 0;      // blocks that came after their play time (late)
    uint64_t nDroppedOverflow = 0;  // blocks refused because the handoff or the store was full
    uint64_t nRecovered = 0;        // Opus: of the concealed, rebuilt from the next frame's FEC
};

// What a Pull produced, in frames.
struct SPullInfo {
    int nRealFrames = 0;       // decoded from received blocks: may be recorded or relayed
    int nConcealedFrames = 0;  // continuation of the last voice
    int nSilentFrames = 0;     // nothing to play
};

class CPlayoutBuffer {
public:
    static constexpr int OUTPUT_RATE = 44100;                // stereo frames per second
    static constexpr int ADPCM_UNIT_FRAMES = 512;            // one ADPCM block after 2x upsampling
    static constexpr int PCM_UNIT_FRAMES = 1152;             // one MP3 frame
    static constexpr int MAX_PCM_FRAMES = 2304;              // largest PCM block PushPcm takes
    static constexpr int MAX_MP3_PAYLOAD = MP3_MAX_PAYLOAD;  // largest payload PushMp3 takes
    static constexpr int OPUS_UNIT_FRAMES = 882;             // one 20 ms Opus frame at 44100 Hz
    // An Opus sequence step forward beyond this many frames (or back beyond LATE_LIMIT_UNITS)
    // starts a new stream: the decoder starts afresh instead of standing in for every missing
    // frame, so a hostile sequence costs no more than a normal one.
    static constexpr int OPUS_MAX_STEP = 3;
    // The Opus decoder stands in for at most this many missing frames in a row (60 ms, as long
    // as the other codecs' continuation lasts), then silence.
    static constexpr int OPUS_CONCEAL_UNITS = 3;
    // An Opus frame stamped further ahead of the play point than this starts a new timeline.
    static constexpr int OPUS_MAX_AHEAD_UNITS = 16;
    static constexpr int POOL_BLOCKS = 64;     // blocks held between push and play
    static constexpr int HANDOFF_BLOCKS = 32;  // blocks in flight from the network thread
    static constexpr int SILENCE_PEAK = 128;   // a unit below this peak counts as pause
    // Depth is shed only this far into a pause (a quarter second): pauses between phrases and
    // sentences are that long, those between words are not, so the delay never steps inside a
    // phrase.
    static constexpr int SHED_PAUSE_FRAMES = OUTPUT_RATE / 4;
    // Nothing is shed for this long after the depth grew: a loaded machine stalls every few
    // seconds, and a window of quiet arrivals between two stalls would otherwise shed the unit
    // the next stall needs, stepping the delay down and up again.
    static constexpr int SHED_HOLDOFF_FRAMES = OUTPUT_RATE * 5;
    static constexpr int LATE_LIMIT_UNITS = 8;     // later than this: a new talk spurt
    static constexpr int BACKLOG_SLACK_UNITS = 2;  // queued units a burst may leave unshed
    static constexpr int SILENT_RUN = 8;  // ADPCM silent blocks that tell a lost one among them

    explicit CPlayoutBuffer(EPlayoutCodec eCodec);
    ~CPlayoutBuffer();
    CPlayoutBuffer(const CPlayoutBuffer&) = delete;
    CPlayoutBuffer& operator=(const CPlayoutBuffer&) = delete;

    // Network thread, ADPCM streams: one PKT_VOICE_ADPCM payload; the first 132 bytes are used.
    // Returns 0, or -1 when the payload is short or the handoff ring is full (dropped, counted).
    int PushAdpcm(const uint8_t* pPayload, int nLength);
    // Network thread, PCM streams: nFrames (1..MAX_PCM_FRAMES) interleaved 44100 Hz stereo
    // frames, normally one decoded MP3 frame of 1152. Returns 0 or -1 as above.
    int PushPcm(const int16_t* pFrames, int nFrames);
    // Network thread, PCM streams: one PKT_VOICE_MP3 payload (1..MAX_MP3_PAYLOAD bytes),
    // undecoded; it is decoded in the device's pull. Returns 0 or -1 as above.
    int PushMp3(const uint8_t* pPayload, int nLength);
    // Network thread, Opus streams: one PKT_VOICE_OPUS payload, undecoded. nStream names the
    // sender (a roster slot): a change starts a new stream. Returns 0 or -1 as above.
    int PushOpus(const uint8_t* pPayload, int nLength, uint8_t nStream);

    // Audio thread: writes exactly nFrames stereo frames to pOut and returns nFrames.
    int Pull(int16_t* pOut, int nFrames, SPullInfo* pInfo = nullptr);

    SPlayoutCounters Counters() const;

    // Audio thread, for the mixer of several streams: whether this stream is in a talk spurt,
    // and how long its latest block waited to be played (frames).
    bool Active() const { return !m_bIdle; }
    int RecentSlack() const { return std::max(0, m_nLastSlack); }
    // Audio thread: another stream is in a talk spurt with nSlack frames of delay (-1: none is).
    // While one is, a gap of this stream is silence, not concealment, and a talk spurt of this
    // stream starts at that delay: a codec switch in mid-speech joins without a seam.
    void SetHandover(int nSlack) { m_nHandoverSlack = nSlack; }

    // One block between push and play. The jitter buffer holds pointers to slots (told not to
    // copy, it never allocates) and hands a thrown-away slot back through OnDiscarded.
    struct SSlot {
        CPlayoutBuffer* pOwner = nullptr;
        int nIndex = -1;
        int nFrames = 0;  // frames in pSamples (ADPCM: mono samples)
        SChainLink link;  // ADPCM: the block's two coder states
        int16_t* pSamples = nullptr;
        uint8_t* pBytes = nullptr;  // Opus: the frame, undecoded (same store as pSamples)
        int nBytes = 0;
        bool bNewStream = false;  // Opus: the decoder starts afresh before this frame
        bool bHeld = false;       // in the jitter buffer, at nStamp
        uint32_t nStamp = 0;
        uint32_t nArrival = 0;  // ADPCM: the play point when it came
    };

private:
    enum class EKind { Real, Concealed, Silence };
    // The first byte of a PCM stream's handoff slot: what the rest of it holds.
    static constexpr uint8_t PCM_TAG_FRAMES = 0;  // decoded stereo frames
    static constexpr uint8_t PCM_TAG_MP3 = 1;     // one MP3 payload, undecoded
    // Decoded units stamped per drained payload at most: a payload holds a few frames.
    static constexpr int MP3_UNITS_PER_PAYLOAD = 8;

    void Refill();
    void Drain();
    void Store(int nSlot);
    void PutStamped(int nSlot, int64_t nPosition, bool bArrival = true, bool bNewStream = false);
    void DrainOpus(int nSlot, const uint8_t* pData, int nBytes);
    void DrainPcm(const uint8_t* pData, int nBytes);
    void StampDecodedMp3();
    int DecodeOpus(SSlot& slot);
    void ProduceOpus(SSlot& slot);
    int ConcealOpus(bool bMissing);
    SSlot* HeldAt(uint32_t nStamp);
    void Release(int nSlot);
    int TakeSlot();
    void ProduceReal(SSlot& slot);
    void ProduceGap(bool bMissing = true);
    void PlanDelay();
    void NoteBacklog(int nAvailable);
    bool ShedInPause(SSlot& slot);
    void SkipMissing();
    void NoteSilentBlock(uint32_t nArrival);
    void NoteOnset(uint32_t nArrival);
    int64_t PositionFromArrival(uint32_t nArrival, int nPercent) const;
    uint32_t Pointer() const;               // the jitter buffer's play point, in frames
    int32_t Behind(uint32_t nStamp) const;  // units the stamp lies before the play pointer
    static void OnDiscarded(void* pData);

    const EPlayoutCodec m_eCodec;
    const int m_nUnitFrames;  // output frames per unit: ADPCM_UNIT_FRAMES or PCM_UNIT_FRAMES
    CBlockHandoff m_handoff;
    JitterBuffer_* m_pJitter = nullptr;
    CAdpcmChain m_chain;
    CLossConcealer m_concealer;  // 22050 Hz mono for ADPCM, 44100 Hz stereo for PCM
    COpusPlayDecoder m_opus;     // Opus streams: decodes and conceals at play time
    CMp3PlayDecoder m_mp3;       // PCM streams fed MP3 payloads: decodes on the audio thread
    CDelayPolicy m_delay;        // how deep the playout runs

    std::unique_ptr<SSlot[]> m_pSlots;
    std::unique_ptr<int16_t[]> m_pSampleStore;  // every slot's samples, allocated once
    std::array<int, POOL_BLOCKS> m_anFree{};    // free slot numbers (a stack)
    int m_nFree = 0;
    std::unique_ptr<uint8_t[]> m_pDrained;  // one handoff slot's bytes

    // Play timeline, audio thread only.
    bool m_bStarted = false;       // a first block has been stamped
    bool m_bIdle = true;           // nothing to play and the gap's fade is over: the pointer waits
    int64_t m_nAnchor = 0;         // stamp unit of chain position 0
    int64_t m_nPcmNext = 0;        // next arrival-order position (PCM)
    bool m_bOpusStarted = false;   // an Opus frame has been stamped
    int m_nOpusStream = -1;        // sender of the current Opus stream
    uint16_t m_nOpusSequence = 0;  // highest sequence number so far
    int64_t m_nOpusPosition = 0;   // its position
    int m_nPredecoded = 0;         // frames of the next unit already decoded into m_pUnit
    uint32_t m_nPlayStamp = 0;     // the play point of the unit being produced
    int m_nInsertFrames = 0;       // frames still to fill because the delay is growing
    int32_t m_nLastSlack = 0;      // the latest arrival's slack, frames
    int m_nHandoverSlack = -1;     // another stream's delay while it plays; -1 when none does
    int m_nPullFrames = 0;         // the largest step the device has taken
    int m_nLeadFrames = 0;         // silence still to play before a talk spurt's first block
    bool m_bReanchored = false;    // the timeline started again at the play point
    std::array<int32_t, SILENT_RUN> m_anSilentAhead{};  // ADPCM silence: frames ahead of the chain
    int m_nSilentCount = 0;                             // silent blocks in a row noted
    int m_nSilentNext = 0;                              // where the next one is kept
    bool m_bSilentRun = false;  // the latest ADPCM blocks noted were digital silence
    int m_nBacklog = 0;         // queued units beyond the jitter's need, to shed in pauses
    int m_nGapUnits = 0;        // units in a row with nothing real to play
    int m_nPauseUnits = 0;      // near-silent units in a row
    EKind m_eLastKind = EKind::Silence;

    std::unique_ptr<int16_t[]> m_pUnit;  // the unit being played out, interleaved stereo
    int32_t m_nUpsampleCarry = 0;        // this stream's last 22050 Hz sample, for the upsampler
    int m_nUnitPos = 0;                  // frames of it already pulled
    int m_nUnitLength = 0;               // frames in it
    EKind m_eUnitKind = EKind::Silence;

    std::atomic<uint64_t> m_nPlayed{0};
    std::atomic<uint64_t> m_nConcealed{0};
    std::atomic<uint64_t> m_nShed{0};
    std::atomic<uint64_t> m_nDroppedLate{0};
    std::atomic<uint64_t> m_nDroppedOverflow{0};
    std::atomic<uint64_t> m_nRecovered{0};
};
