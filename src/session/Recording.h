#pragma once
// REC: what other parties say is recorded as it arrives, to files named after the local time at
// which REC went on, in the working directory:
// - received MP3 payloads, exactly as they arrive, to "%04d%02d%02d_%02d%02d%02d.mp3": a plain
//   MPEG audio stream with no header or tag;
// - received Opus and ADPCM voice, decoded, to an Ogg Opus file of the same name with ".opus"
//   (COggOpusRecorder). ADPCM goes there too, rather than into a WAV file of its own, so that one
//   file holds a conversation whose codec changes (an Opus speaker falls back to ADPCM when a
//   listener joins that cannot play Opus), at a tenth of the size of 22050 Hz PCM.
// The own voice is never recorded. A name already taken gets "_2", "_3", ... before its
// extension; an existing file or link is never opened. Each file is written through the
// descriptor that created it. A file that received no sound is removed when REC ends, and
// only the files that hold sound are named in the "Recording saved" notices.
//
// While REC is on, other programs may read the files; they carry an advisory read lock, so a
// cooperating writer cannot lock them for writing (and a name another program holds a write
// lock on is not used).
//
// The socket thread only queues the received payload (RecordReceivedVoice: no allocation, no
// lock, no write); the writer thread (CRecordingWriter) decodes, encodes and writes. A failed
// write ends REC at once (see CRecordingWriter).
//
// Thread rules: ToggleRecording and StopRecording on the GUI thread; RecordReceivedVoice on the
// socket thread.

#include <cstdint>
#include <ctime>
#include <string>

class CSessionContext;

// Switches REC: on creates the new files and starts the writer, then posts the REC button down;
// off, or any call with bForceOff, posts the button up and ends the writer once it has recorded
// what was queued. Files that cannot be created leave REC off without a message.
void ToggleRecording(CSessionContext& ctx, bool bForceOff = false);
// Shutdown: ends a recording that is still on and joins the writer.
void StopRecording(CSessionContext& ctx);

// The session engine's hook for every accepted voice datagram, at the place received voice is
// recorded (after the server's channel check and relaying, before the LISTEN check): queues the
// payload for the writer while REC is on. PKT_VOICE_MP3, PKT_VOICE_OPUS and PKT_VOICE_ADPCM are
// recorded; other types are ignored. A full queue drops the payload and counts it.
void RecordReceivedVoice(CSessionContext& ctx, int nType, const uint8_t* pPayload, int nLength);

// The recording's file name for a local time, e.g. "20261206_030315.mp3".
std::string RecordingFileName(const std::tm& tmLocal, const char* pszExtension = ".mp3");
// The n-th free name of a recording when the first is taken: "20261206_030315_2.mp3" for n = 2;
// n <= 1 gives the name itself.
std::string NumberedRecordingName(const std::string& szName, int n);
// The name of the Ogg Opus recording: "20261206_030315.opus", or with nAttempt > 1
// "20261206_030315_2.opus" and so on.
std::string OpusRecordingFileName(const std::tm& tmLocal, int nAttempt);

// The clock that names recordings: the local time now. Tests install a fixed one; null restores
// the system clock.
using PFNLocalTime = std::tm (*)();
void SetRecordingClock(PFNLocalTime pfnNow);
