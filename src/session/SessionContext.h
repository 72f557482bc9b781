#pragma once
// The session's one context: the flags and counters the GUI, socket and capture threads share,
// the server roster, the session texts, the per-thread state of the presence tick, the send path
// and the recording, and the objects that own threads or devices. The program builds one in its
// entry translation unit and hands it to every part of the session; each test builds its own.
//
// Thread rules are given per field: "writes" names the threads that store it; every thread may
// read an atomic. The object pointers are stored by the entry (GUI thread) before the worker
// threads use them and cleared after those threads have ended.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "AdpcmCodec.h"
#include "CCaptureClean.h"
#include "CClientList.h"
#include "CFloor.h"
#include "COpusVoiceEncoder.h"
#include "CRecordRing.h"
#include "CRecordingWriter.h"
#include "CVoiceResampler.h"
#include "OpusPayload.h"
#include "SessionTexts.h"

class ISessionSender;
class CAcmMp3Dec;
class CMp3Enc;
class CTrackInfo;
class CVoiceCapture;
class CVoicePlayout;

constexpr int LINK_TTL = 4;  // ticks a client link stays alive without a packet

// The presence tick's own counters. GUI thread only.
struct SPresenceTickState {
    int nTickCount = 0;                           // server ticks; drive the holder marker
    char szHolderMark[6] = {' ', 0, 0, 0, 0, 0};  // the marker behind the holder's name
};

// The ADPCM send buffer and the encoder state, carried from block to block and across ONAIR
// periods; with the Opus choice also its encoder, and the 48 kHz -> 22050 Hz converter with the
// samples of the next ADPCM block for the times a listener cannot play Opus. Capture thread
// only, except that the ONAIR switch opens the Opus pieces before capture starts.
struct SVoiceSendState {
    uint8_t abAdpcmBlock[ADPCM_BLOCK_SIZE] = {};
    int16_t sAdpcmEncPredictor = 0;
    int nAdpcmEncIndex = 0;
    COpusVoiceEncoder opusEncoder;
    uint8_t abOpusPayload[OPUS_MAX_PAYLOAD_SIZE] = {};
    CVoiceResampler adpcmResampler;  // open only while capture runs at 48 kHz
    int16_t anAdpcmPending[ADPCM_BLOCK_SAMPLES] = {};
    int nAdpcmPending = 0;
    // Cleans each captured block before it is metered and encoded; open only while capture
    // runs with cleaning switched on (set up with the capture format by the ONAIR switch).
    CCaptureClean captureClean;
};

// REC: the socket thread queues received voice in the ring, the writer thread records it.
struct SRecordingState {
    CRecordRing ring;         // pushes: socket thread; pops: the writer
    CRecordingWriter writer;  // started and stopped by the GUI thread
};

class CSessionContext {
public:
    CSessionContext() = default;
    CSessionContext(const CSessionContext&) = delete;
    CSessionContext& operator=(const CSessionContext&) = delete;

    std::atomic<bool> m_bServerMode{false};  // server role selected; writes: GUI
    std::atomic<bool> m_bServerLink{
        false};                         // linked to a server, not a peer; writes: socket, GUI tick
    std::atomic<int> m_nLinkTimer{0};   // link liveness in ticks; writes: socket, GUI tick
    std::atomic<bool> m_bOnAir{false};  // capturing and sending; writes: ONAIR control (any thread)
    std::atomic<bool> m_bListen{false};     // received audio is played; writes: GUI
    std::atomic<bool> m_bRecording{false};  // REC on; writes: GUI (recording control)
    std::atomic<int> m_nSpkVolume{24};      // speaker slider 0..48, gain 24 - value dB; writes: GUI
    std::atomic<int> m_nMicVolume{24};      // microphone slider 0..48; writes: GUI
    std::atomic<bool> m_bEncoderAvailable{false};  // the MP3 encoder loaded at start; writes: GUI
    std::atomic<bool> m_bUseGogo{false};           // send MP3 instead of ADPCM; writes: GUI
    std::atomic<bool> m_bUseOpus{false};     // send Opus while every listener plays it; writes: GUI
    std::atomic<bool> m_bCanPlayOpus{true};  // announced in the own record; writes: GUI
    // Capture cleaning (high-pass, noise suppression, automatic gain) from the next ONAIR on.
    // Writes: GUI.
    std::atomic<bool> m_bCleanCapture{true};
    // Everyone our voice reaches plays Opus: the peer's record (p2p), the server's status text
    // (s/c) or every roster record (server). Writes: socket (hellos, texts), GUI tick (roster).
    std::atomic<bool> m_bPeersPlayOpus{false};

    CClientList m_ClientList;   // server roster; writes: socket (hellos), GUI tick (ageing)
    CSessionTexts m_Texts;      // own and peer records, server text; its own lock
    SPresenceTickState m_Tick;  // GUI thread only
    SVoiceSendState m_Send;     // capture thread only
    SRecordingState m_Rec;      // GUI starts and stops, socket queues
    std::atomic<unsigned> m_nOnAirStops{0};  // counts ONAIR switch-offs (any thread)
    CFloor m_Floor;  // server: who holds the channel and for how long; its own lock

    // Objects that own threads or devices, handed over by the entry (null in tests that need
    // none).
    std::atomic<ISessionSender*> m_pSender{nullptr};  // the way out; sends from any thread
    std::atomic<CVoicePlayout*> m_pPlayout{nullptr};  // received voice; pushes: socket thread
    std::atomic<CAcmMp3Dec*> m_pDecoder{nullptr};     // received MP3; socket thread
    std::atomic<CMp3Enc*> m_pEncoder{nullptr};        // own MP3; capture thread
    std::atomic<CVoiceCapture*> m_pCapture{nullptr};  // ONAIR's capture device
    std::atomic<CTrackInfo*> m_pTrackInfo{nullptr};   // now playing; GUI tick
};
