#pragma once
// The voice send path: what happens to each captured block while ONAIR is on. Called by
// CVoiceCapture::OnData on the capture thread with the block's samples (16-bit, interleaved
// when the capture runs in the MP3 format) and its length in bytes (0 for the empty buffers that
// a stop returns). It must finish with the samples before it returns. MP3-format blocks go to
// the session's encoder (none: they are metered but not sent).

#include <cstdint>

class CSessionContext;
class CVoiceCapture;

void OnCapturedBlock(CSessionContext& ctx, CVoiceCapture& capture, const int16_t* pSamples,
                     int nBytes);

// Opens the session's MP3 encoder at nKbps kbit/s with Mp3OutputCallback as its output; the
// encoded frames go to ctx's peers. -1 without an encoder, otherwise CMp3Enc::Open's result.
// GUI thread, before capture starts.
int OpenVoiceEncoder(CSessionContext& ctx, int nKbps);
// The encoder's output user function: sends the encoded bytes as one PKT_VOICE_MP3 datagram
// through SendVoiceToPeers. Always 0.
int Mp3OutputCallback(const void* pData, uint32_t nLength);
