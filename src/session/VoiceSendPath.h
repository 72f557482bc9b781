#pragma once
// The voice send path: what happens to each captured block while ONAIR is on. Called by
// CVoiceCapture::OnData on the capture thread with the block's samples (16-bit, interleaved
// when the capture runs in the MP3 format) and its length in bytes (0 for the empty buffers that
// a stop returns). It must finish with the samples before it returns. MP3-format blocks go to
// the session's encoder (none: they are metered but not sent). With the Opus choice each block
// goes out as Opus while every listener plays it (SendsOpusNow), otherwise as ADPCM: 48 kHz
// capture is then converted to 22050 Hz and cut into ADPCM blocks. Every block goes through the
// volume stage and, when switched on, the cleaning stage before the meter and the encoder.
// Nothing here allocates.

#include <cstdint>

constexpr int ADPCM_CAPTURE_RATE = 22050;  // Hz, mono

class CSessionContext;
class CVoiceCapture;

void OnCapturedBlock(CSessionContext& ctx, CVoiceCapture& capture, const int16_t* pSamples,
                     int nBytes);

// Sets up the capture cleaning for blocks of nFrames frames of nChannels at nRate Hz when
// m_bCleanCapture is on, and closes it otherwise. 0, or negative when it cannot run (capture
// then goes out uncleaned). GUI thread, while capture is stopped.
int OpenCaptureClean(CSessionContext& ctx, int nRate, int nChannels, int nFrames);
// Opens the session's MP3 encoder at nKbps kbit/s with Mp3OutputCallback as its output; the
// encoded frames go to ctx's peers. -1 without an encoder, otherwise CMp3Enc::Open's result.
// GUI thread, before capture starts.
int OpenVoiceEncoder(CSessionContext& ctx, int nKbps);
// Opens the Opus encoder for capture at nRate Hz (48000 or 22050) and, at 48 kHz, the converter
// for the ADPCM fallback. 0, or negative when either cannot be set up. GUI thread, before
// capture starts.
int OpenOpusSend(CSessionContext& ctx, int nRate);
// The encoder's output user function: sends the encoded bytes as one PKT_VOICE_MP3 datagram
// through SendVoiceToPeers. Always 0.
int Mp3OutputCallback(const void* pData, uint32_t nLength);
