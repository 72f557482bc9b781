#pragma once
// The session engine: the receive handler that gives every packet its meaning by type and role.
// It keeps the roster and presence records, links a client to its server or peer, arbitrates
// the channel, relays voice and track information among a server's clients, and hands received
// audio to recording and playback.
//
// Thread rules: OnReceive runs on the socket thread only. The playback device and the decoder
// come from the session context and are used by the socket thread alone.

#include "COpusVoiceDecoder.h"
#include "CReplyLimiter.h"
#include "CUdpSocket.h"
#include "IVoicePlayback.h"
#include "SessionContext.h"

// Playback latency control for ADPCM voice. Capture and playback run on clocks of their own; a
// stall anywhere on the way (a late capture wake-up, a busy network) leaves a backlog at the
// playback device that nothing would drain, and every later word would come that much later.
// While more than LATENCY_QUEUE_BLOCKS blocks (about 23 ms) wait at the device, a near-silent
// block that follows another near-silent one is not played: the backlog is shed inside the
// pauses between words, never at a word's quiet start or end.
constexpr int LATENCY_QUEUE_BLOCKS = 2;
constexpr int SILENCE_PEAK = 128;        // peak magnitude after the volume stage, about -48 dBFS
constexpr int DECODED_QUEUE_BLOCKS = 1;  // the same for decoded Opus frames of 20 ms

class CSessionSocket : public CUdpSocket {
public:
    explicit CSessionSocket(CSessionContext& ctx);
    ~CSessionSocket() override;

protected:
    void OnReceive(int nType, const uint8_t* pPayload, int nLength,
                   const sockaddr_in& from) override;
    // The port could not be bound: the user is told with the error number.
    void OnBindFailed(int nError) override;

private:
    void OnHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnServerText(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnTrackInfo(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnVoiceAdpcm(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnVoiceMp3(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnVoiceOpus(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    // Server: applies the channel rules to a client's voice packet and relays an accepted one.
    // False when the channel is taken by another speaker (the sender has been told it is busy).
    bool AcceptAndRelay(int nType, const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void Play(int16_t* pSamples, int nBytes);
    // Decoded voice already in the playback format with its gain applied (Opus); nPeak for the
    // meter and the backlog shedding.
    void PlayDecoded(const int16_t* pFrames, int nBytes, int nPeak);

    CSessionContext& m_ctx;
    int32_t m_nUpsampleCarry = 0;     // the last mono sample of the previous ADPCM block
    bool m_bLastBlockSilent = false;  // the previous ADPCM block was below SILENCE_PEAK
    CReplyLimiter m_fullReplies;      // answers to hellos that found the roster full
    COpusVoiceDecoder m_opusDecoder;  // opened once at construction
    int m_nOpusSpeaker = -2;          // the roster slot (0 for a client) last decoded from
    bool m_bLastFrameSilent = false;  // the previous decoded frame was below SILENCE_PEAK
};
