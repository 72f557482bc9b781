#pragma once
// RIFF/WAVE files of 16-bit PCM: reading the format and locating the samples, and writing the
// canonical 44-byte header. Malformed files are refused, never trusted: every chunk size is
// checked against the file's length.

#include <cstdint>
#include <cstdio>

#include "WaveAudio.h"

constexpr int WAV_HEADER_BYTES = 44;

struct SWavInput {
    SWaveFormat wfx;
    long nDataOffset = 0;     // file offset of the first sample byte
    uint32_t nDataBytes = 0;  // bytes of samples, clamped to what the file holds
};

// Reads the header of an open file. Returns WAVE_OK, or WAVE_ERR_BADFORMAT for a file that is
// not a PCM WAVE file.
int ReadWavHeader(FILE* pFile, SWavInput& input);

// Fills the 44-byte header for nDataBytes of samples in format wfx.
void BuildWavHeader(uint8_t (&aHeader)[WAV_HEADER_BYTES], const SWaveFormat& wfx,
                    uint32_t nDataBytes);
