#pragma once
// Shared pieces of the MP3 tests: a test signal, encoding through the real encoder library,
// decoding a list of payloads, and the normalised cross-correlation that compares them.

#include <cstddef>
#include <cstdint>
#include <vector>

class CAcmMp3Dec;

using Payloads = std::vector<std::vector<uint8_t>>;

// nFrames stereo frames at 44100 Hz, interleaved: a rising chirp plus a tone per channel,
// different on each side, so that the best lag is unique and a channel swap shows.
std::vector<int16_t> MakeTestSignal(int nFrames);

// Encodes the signal in 4608-byte blocks through CMp3Enc and the library beside the tests;
// one payload per output call.
Payloads EncodeSignal(const std::vector<int16_t>& anPcm);

struct SDecodeResult {
    std::vector<int16_t> anPcm;
    int nMaxPerCall = 0;       // bytes
    bool bWholeFrames = true;  // every call returned a multiple of 4 bytes
};

// Feeds every payload, then drains the decoder with empty calls until it returns 0.
SDecodeResult DecodePayloads(CAcmMp3Dec& dec, const Payloads& aPayloads);

// The normalised cross-correlation of each channel at the lag (in frames, 0..nMaxLag) that
// matches best, the smaller of the two channels' values; the lag found goes to nLag.
double StereoCorrelation(const std::vector<int16_t>& anRef, const std::vector<int16_t>& anDec,
                         int nMaxLag, int& nLag);

// Splits the concatenated stream again: each piece's size comes from the list, taken in turn.
Payloads Resplit(const Payloads& aPayloads, const std::vector<size_t>& anSizes);
