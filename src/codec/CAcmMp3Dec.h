#pragma once
// The MP3 decoder for received PKT_VOICE_MP3 payloads, over libmpg123 in feed mode.
//
// One continuous stream across payloads: a payload may hold any number of whole or partial
// frames, and the decoder keeps an incomplete frame until the next payload. The output is always
// 44100 Hz stereo 16-bit interleaved PCM (mono streams come out on both channels; a stream at
// another rate is decoded and dropped, as it cannot be played at 44100 Hz). One call hands out at
// most 8192 bytes; decoded audio that does not fit stays in the decoder and comes out first with
// the next call, so nothing is dropped. Any bytes, however malformed, give 0 or more bytes of PCM
// and never a crash.
//
// Thread rules: Open and Close on the GUI thread (start-up, shutdown); DecodeFrame and GetBuffer
// on the socket thread only. A lock around the stream lets Open and Close run while the socket
// thread is already receiving. The buffer from GetBuffer holds the last call's PCM until the next
// DecodeFrame.

#include <cstdint>
#include <mutex>

#include "RepeatLog.h"

struct mpg123_handle_struct;

class CAcmMp3Dec {
public:
    static constexpr int PCM_BUFFER_SIZE = 8192;  // bytes handed out per call, at most
    static constexpr int SAMPLE_RATE = 44100;     // Hz, stereo, 16-bit
    // Undecoded input the decoder may hold (bytes). A peer that sends far more than it could
    // ever play would otherwise grow this without bound; beyond it the backlog is discarded.
    static constexpr int MAX_PENDING_INPUT = 128 * 1024;

    CAcmMp3Dec();
    ~CAcmMp3Dec();
    CAcmMp3Dec(const CAcmMp3Dec&) = delete;
    CAcmMp3Dec& operator=(const CAcmMp3Dec&) = delete;

    // (Re)opens the stream. nKbps is the sender's bit rate; the decoder reads the actual rate
    // from each frame header, so any value works. 0 on success, -1 when the decoder cannot be
    // set up for 44100 Hz stereo 16-bit output, or the decoder's error code when the stream
    // cannot be opened.
    int Open(int nKbps);
    // Feeds one payload of nLength bytes (pData may be null when nLength is 0; a negative length
    // counts as 0) and returns the PCM bytes now at the start of GetBuffer(), 0..8192, always a
    // whole number of stereo frames. 0 without a log line when the decoder is closed.
    int DecodeFrame(const uint8_t* pData, int nLength);
    uint8_t* GetBuffer() { return m_abPcm; }
    // Closes the stream if it is open. Always 0.
    int Close();

private:
    void CloseLocked();
    void DiscardBacklog(long nPending);
    void LogConvertFailure(int nError);
    void CheckFormat();
    int ReadPcm();

    alignas(4) uint8_t m_abPcm[PCM_BUFFER_SIZE];
    mpg123_handle_struct* m_hStream = nullptr;  // null while closed
    // A flood of junk would otherwise log a line per payload: first lines, then summaries.
    CRepeatLog m_logDiscards{"CAcmMp3Dec::DecodeFrame 未処理の入力が多すぎるため破棄(%d バイト)"};
    CRepeatLog m_logFailures{"CAcmMp3Dec::DecodeFrame acmStreamConvert()に失敗(%d)"};
    CRepeatLog m_logForeign{"CAcmMp3Dec::DecodeFrame 44100 Hz 以外のストリームを破棄(%d Hz)"};
    bool m_bForeignRate = false;  // the current stream is not at 44100 Hz
    std::mutex m_lock;            // guards m_hStream against Open/Close
};
