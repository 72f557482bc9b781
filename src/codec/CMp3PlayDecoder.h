#pragma once
// MP3 voice decoded where it is played: received PKT_VOICE_MP3 payloads go in as they came (in
// arrival order, one continuous stream: a payload may end inside a frame), 44100 Hz stereo
// 16-bit frames come out, as many as the caller has room for.
//
// libmpg123 in feed mode, its input kept in a pool of buffers allocated by Open, so feeding and
// reading in the playback device's callback allocate nothing. A stream at another rate than
// 44100 Hz is decoded and dropped (this decoder cannot resample it); junk is skipped.
//
// Thread rules: Open and Close allocate and run on the owner's thread while nobody decodes;
// Feed and Read on one thread (the playback device's). Nothing there locks or logs.

#include <cstdint>

struct mpg123_handle_struct;

class CMp3PlayDecoder {
public:
    static constexpr int SAMPLE_RATE = 44100;
    // Undecoded input kept at most (bytes): a peer that sends far more than it could ever play
    // has the backlog discarded instead of growing the pool.
    static constexpr int MAX_PENDING_INPUT = 32 * 1024;

    CMp3PlayDecoder() = default;
    ~CMp3PlayDecoder();
    CMp3PlayDecoder(const CMp3PlayDecoder&) = delete;
    CMp3PlayDecoder& operator=(const CMp3PlayDecoder&) = delete;

    // 0 on success, -1 when libmpg123 cannot be set up for 44100 Hz stereo 16-bit output.
    int Open();
    void Close();
    bool IsOpen() const { return m_hStream != nullptr; }

    // One payload, any bytes; ignored while closed.
    void Feed(const uint8_t* pData, int nLength);
    // Writes up to nMaxFrames stereo frames to pOut; 0 when more input is needed.
    int Read(int16_t* pOut, int nMaxFrames);
    // Payload bytes thrown away because the backlog grew too long.
    uint64_t Discarded() const { return m_nDiscarded; }

private:
    void Restart();
    void CheckFormat();

    mpg123_handle_struct* m_hStream = nullptr;
    bool m_bForeignRate = false;  // the current stream is not at 44100 Hz
    uint64_t m_nDiscarded = 0;
};
