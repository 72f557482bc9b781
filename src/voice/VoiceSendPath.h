#pragma once
// The voice send path: what happens to each captured block while ONAIR is on. Called by
// CVoiceCapture::OnData on the capture thread with the block's samples (16-bit, interleaved
// when the capture runs in the MP3 format) and its length in bytes (0 for the empty buffers that
// a stop returns). It must finish with the samples before it returns.

#include <cstdint>

class CVoiceCapture;
class CMp3Enc;

void OnCapturedBlock(CVoiceCapture& capture, const int16_t* pSamples, int nBytes);

// The MP3 encoder the send path hands MP3-format blocks to; set once at start-up (null: MP3
// blocks are metered but not sent).
void SetVoiceEncoder(CMp3Enc* pEncoder);

// Back to the start-up state: the ADPCM encoder state and send buffer cleared (for tests).
void ResetVoiceSendPath();
