#pragma once
// Shared numbers of the Opus voice mode: mono speech at 48 kHz in 20 ms frames.

constexpr int OPUS_VOICE_RATE = 48000;         // Hz, the codec side of both ends
constexpr int OPUS_VOICE_FRAME_SAMPLES = 960;  // mono samples per frame (20 ms)
constexpr int OPUS_VOICE_FRAME_MS = 20;
constexpr int OPUS_PLAYBACK_RATE = 44100;  // Hz, the playback device (stereo, 16-bit)
