#pragma once
// The recording's own thread: it takes the received voice that the socket thread queued in the
// ring and writes it, so that neither a slow disk nor the Opus encode ever holds up receiving.
// Received MP3 payloads go as they are into the .mp3 file; received Opus and ADPCM voice is
// decoded and goes into the Ogg Opus file (COggOpusRecorder), so REC keeps whatever is heard.
//
// When the writer ends (REC off, exit, or a failed write) it finishes the files: a file that
// holds no sound is removed, and one notice names each file that does. A failed write ends REC
// at once: the button goes up, one log line and one notice tell the user, and each file is cut
// back to its last whole unit (an MP3 payload, an Ogg page marked as the end) or removed when
// nothing of it is whole.
//
// Thread rules: Start and Stop on the GUI thread; everything else runs on the writer thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "COggOpusRecorder.h"
#include "COpusVoiceDecoder.h"
#include "CVoiceResampler.h"

class CRecordRing;
class CSessionContext;

// A recording file this program created, open for writing; fd -1 when there is none.
struct SRecordingFile {
    int fd = -1;
    std::string szName;
};

class CRecordingWriter {
public:
    CRecordingWriter();
    ~CRecordingWriter();
    CRecordingWriter(const CRecordingWriter&) = delete;
    CRecordingWriter& operator=(const CRecordingWriter&) = delete;

    // Takes over the two files (either may be absent) and starts the thread, which records what
    // the ring holds from now on. An Ogg file whose encoder cannot be set up is removed at once.
    void Start(CSessionContext& ctx, CRecordRing& ring, SRecordingFile mp3, SRecordingFile ogg);
    // Lets the thread record what was queued before the call, then joins it; the files are
    // finished and told of before it returns. Also joins a writer that ended on a failed write.
    // Does nothing when none was started.
    void Stop();

private:
    void Run();
    // False when the write failed; m_nError then tells why.
    bool Record(int nType, int nSpeaker, const uint8_t* pPayload, int nLength);
    bool RecordMp3(const uint8_t* pPayload, int nLength);
    bool RecordOpus(const uint8_t* pPayload, int nLength);
    bool RecordAdpcm(const uint8_t* pPayload, int nLength);
    void Finish(bool bFailed);

    CSessionContext* m_pCtx = nullptr;
    CRecordRing* m_pRing = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};

    SRecordingFile m_mp3;
    long long m_nMp3Bytes = 0;  // whole payloads written
    SRecordingFile m_ogg;
    COggOpusRecorder m_oggRecorder;
    COpusVoiceDecoder m_opusDecoder;
    CVoiceResampler m_adpcmTo48k;
    int m_nSpeaker = -1;
    int m_nError = 0;
    unsigned m_nDroppedAtStart = 0;
    std::unique_ptr<uint8_t[]> m_abPayload;  // CRecordRing::MAX_PAYLOAD bytes
};
