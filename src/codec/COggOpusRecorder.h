#pragma once
// REC for the Opus voice mode: received speech, as decoded to 48 kHz mono by COpusVoiceDecoder,
// is encoded again into an Ogg Opus file through libopusenc.
//
// Why decoded speech and not the received packets: the file then holds what the listener heard,
// with lost frames already concealed or recovered, and one continuous stream even when the
// speaker changes (each speaker's encoder has its own history, which a passed-through packet
// sequence would splice without warning). No malformed packet from the network can land in the
// file, and libopusenc writes the headers, granule positions and end of stream correctly,
// where copying packets would need an Ogg muxer of our own. The price is one more encode at
// 32 kbit/s (about 1 % of a core, bench/CodecOpusBench.cpp) and a small generation loss.
//
// As with the MP3 recording, only the speech that arrives is written: pauses between talk
// spurts are not recorded as silence.
//
// Thread rules: Open and Close on the GUI thread (REC toggles); Write on the socket thread. One
// lock covers Write and Close, so nothing is written after the file is closed; Write holds it for
// one encode of at most a few frames.

#include <cstdint>
#include <mutex>
#include <string>

struct OggOpusEnc;

class COggOpusRecorder {
public:
    static constexpr int BITRATE = 32000;  // bit/s; above the voice rate, so little is lost
    // libopusenc's default (10) costs about 40 % more on the socket thread for no audible gain
    // in speech that was already coded once.
    static constexpr int COMPLEXITY = 5;

    COggOpusRecorder() = default;
    ~COggOpusRecorder();
    COggOpusRecorder(const COggOpusRecorder&) = delete;
    COggOpusRecorder& operator=(const COggOpusRecorder&) = delete;

    // Creates (or truncates) the file at szPath and writes its headers. 0 on success, -1 when the
    // file cannot be created, -2 when the encoder cannot be set up. Closes an open file first.
    int Open(const std::string& szPath);
    // Appends nSamples 48 kHz mono samples while open; does nothing while closed. Returns 0, or
    // libopusenc's negative error (a full disk: later samples are still offered).
    int Write(const int16_t* pSamples, int nSamples);
    // Flushes the last frame, finishes the stream and closes the file. 0, also when not open.
    int Close();
    bool IsOpen();

private:
    std::mutex m_lock;  // around the encoder, for Write against Open/Close
    OggOpusEnc* m_pEncoder = nullptr;
    bool m_bWritten = false;  // samples went in since Open: libopusenc cannot drain an empty stream
};
