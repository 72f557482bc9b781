#pragma once
// Recording of the received MP3 stream: REC writes the payload of every accepted PKT_VOICE_MP3
// datagram, exactly as it arrives, to a file named after the local time at which REC went on
// ("%04d%02d%02d_%02d%02d%02d.mp3" in the working directory). The file is a plain MPEG audio
// stream with no header or tag. ADPCM voice and the own voice are never recorded.
//
// While REC is on, other programs may read the file; it carries an advisory read lock, so a
// cooperating writer cannot lock it for writing (and creating the file fails while another
// program holds a write lock on it).
//
// Thread rules: ToggleRecording and StopRecording on the GUI thread; WriteRecording and
// RecordReceivedVoice on the socket thread. One lock covers every write and the close, so no
// payload is ever written after its file has been closed. The context's m_bRecording is
// cleared before the file is closed.

#include <cstdint>
#include <ctime>
#include <string>

class CSessionContext;

// Switches REC: on creates a new file (a name already taken gets "_2", "_3", ... before ".mp3";
// an existing file is never overwritten) and posts the REC button down; off, or any
// call with bForceOff, closes the file and posts the button up. A file that cannot be created
// leaves REC off without a message.
void ToggleRecording(CSessionContext& ctx, bool bForceOff = false);
// Shutdown: switches REC off if it is on, so that the file is closed before the process ends.
void StopRecording(CSessionContext& ctx);

// Received Opus voice goes, decoded, into an Ogg Opus file named like the MP3 one with ".opus"
// (COggOpusRecorder), opened when REC goes on beside the MP3 file. An existing file is never
// overwritten: the name then gets "_2", "_3", ... before its extension. A file that received no
// speech by the time REC goes off is removed again.

// Socket thread: appends one received MP3 payload while REC is on. A failed write (a full disk)
// ends the recording: the file is closed, the REC button posted up and the user told once.
void WriteRecording(CSessionContext& ctx, const uint8_t* pData, int nLength);
// Socket thread: appends decoded Opus speech (48 kHz mono) while REC is on.
void WriteOpusRecording(CSessionContext& ctx, const int16_t* pSamples, int nSamples);
// The session engine's hook for every accepted voice datagram: only PKT_VOICE_MP3 is recorded.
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
