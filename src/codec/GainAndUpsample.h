#pragma once
// The two signal stages between the codecs and the sound devices: the volume stage with its peak
// for the level meters, and the 2x interpolating upsampler that turns decoded 22050 Hz mono
// speech into the playback format (44100 Hz stereo, 16 bit).
//
// Threads: ApplyGainAndPeak keeps no state and runs on the capture thread (microphone) and the
// socket thread (speaker). Upsample2xStereo keeps no state either: its carry belongs to the
// caller, like the ADPCM coder's state. Nothing here allocates.

#include <cstdint>

// Scales nCount samples in place by 10^(nDb / 20) (truncating toward zero, then clipping to
// -32768..32767) and returns the largest magnitude after clipping, 0..32768 (a sample clipped to
// -32768 reports 32768). nCount <= 0 returns 0. Volume sliders give nDb = 24 - position.
int ApplyGainAndPeak(int16_t* pSamples, int nCount, int nDb);

// pBuffer holds nSamples mono samples at its start and has room for 4 * nSamples values. On
// return it holds 2 * nSamples stereo frames (left == right): each input sample x[k] is preceded
// by the mean (x[k-1] + x[k]) / 2, truncated toward zero, where x[-1] is nCarry, the last
// mono sample of the previous block (0 at start). The carry becomes x[nSamples - 1]. Works in place
// from the end, so no input is overwritten unread. nSamples <= 0 leaves buffer and carry alone.
void Upsample2xStereo(int16_t* pBuffer, int nSamples, int32_t& nCarry);
