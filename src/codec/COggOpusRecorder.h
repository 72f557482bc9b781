#pragma once
// REC into an Ogg Opus file: received speech, decoded to 48 kHz mono (Opus voice as
// COpusVoiceDecoder gives it, ADPCM voice converted up from 22050 Hz), is encoded again through
// libopusenc into a file the caller created.
//
// Why decoded speech and not the received packets: the file then holds what the listener heard,
// with lost frames already concealed or recovered, and one continuous stream even when the
// speaker or the codec changes (each speaker's encoder has its own history, which a passed-through
// packet sequence would splice without warning; ADPCM has no Ogg mapping at all). No malformed
// packet from the network can land in the file, and libopusenc writes the headers, granule
// positions and end of stream correctly, where copying packets would need an Ogg muxer of our
// own. The price is one more encode at 32 kbit/s (about 1 % of a core, bench/CodecOpusBench.cpp,
// on the recording's own thread) and a small generation loss.
//
// As with the MP3 recording, only the speech that arrives is written: pauses between talk
// spurts are not recorded as silence.
//
// The stream goes into the descriptor handed to Open, through libopusenc's callbacks: the file
// is never opened again by name, so a name swapped for a link meanwhile cannot redirect it. A
// failed write (a full disk) is kept: nothing more is written, and Close cuts the file back to
// its last whole page and marks that page as the end of the stream, so what stays is a complete
// Ogg Opus file (or nothing that holds sound).
//
// Thread rules: one thread at a time (the recording's writer thread while REC is on; Open and
// Close before it starts and after it has been joined).

#include <cstdint>
#include <vector>

struct OggOpusEnc;

class COggOpusRecorder {
public:
    static constexpr int BITRATE = 32000;  // bit/s; above the voice rate, so little is lost
    // libopusenc's default (10) costs about 40 % more for no audible gain in speech that was
    // already coded once.
    static constexpr int COMPLEXITY = 5;

    COggOpusRecorder() = default;
    ~COggOpusRecorder();
    COggOpusRecorder(const COggOpusRecorder&) = delete;
    COggOpusRecorder& operator=(const COggOpusRecorder&) = delete;

    // Starts a stream into fd, an empty file open for writing (the caller keeps and closes it).
    // 0 on success, -2 when the encoder cannot be set up. Closes an open stream first.
    int Open(int fd);
    // Appends nSamples 48 kHz mono samples while open and nothing has failed. 0, or -1 once a
    // write has failed (Error() tells why; later samples are not written).
    int Write(const int16_t* pSamples, int nSamples);
    // Finishes the stream (after a failed write: cuts it back to its last whole page, marked as
    // the end). True when the file holds sound: at least one page of audio, whole and ended.
    // False also when not open.
    bool Close();
    bool IsOpen() const { return m_pEncoder != nullptr; }
    // The errno of the first failed write since Open, 0 when none failed.
    int Error() const { return m_nError; }

private:
    static int OnWrite(void* pUser, const unsigned char* pPage, int32_t nLength);
    static int OnClose(void* pUser);
    bool SealAfterFailure();

    OggOpusEnc* m_pEncoder = nullptr;
    int m_fd = -1;
    int m_nError = 0;
    bool m_bWritten = false;    // samples went in since Open: libopusenc cannot drain an empty one
    bool m_bAudioPage = false;  // a whole page with audio is in the file
    long long m_nWholeBytes = 0;        // bytes of whole pages written
    std::vector<uint8_t> m_abLastPage;  // the last whole page, for the end mark after a failure
};
