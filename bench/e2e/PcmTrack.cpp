/*
 * Loads a 16-bit PCM WAV file into mono float samples by averaging the channels of each frame, and
 * resamples float tracks by linear interpolation. ReadPcmTrack takes the data offset and size from
 * ReadWavHeader and seeks there before reading.
 */
#include "PcmTrack.h"

#include <cstdint>
#include <cstdio>

#include "WavFile.h"

bool ReadPcmTrack(const std::string& szPath, SPcmTrack& track) {
    FILE* pFile = std::fopen(szPath.c_str(), "rb");
    if (pFile == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", szPath.c_str());
        return false;
    }
    SWavInput input;
    // The checks run in order, so the seek to the sample data happens only after a good header
    // with 16-bit samples.
    const bool bOk = ReadWavHeader(pFile, input) == WAVE_OK && input.wfx.nBitsPerSample == 16 &&
                     std::fseek(pFile, input.nDataOffset, SEEK_SET) == 0;
    if (!bOk) {
        std::fprintf(stderr, "%s is not a 16-bit PCM WAV file\n", szPath.c_str());
        std::fclose(pFile);
        return false;
    }
    const int nCh = input.wfx.nChannels;
    std::vector<int16_t> an(input.nDataBytes / 2);
    // A short read is accepted: only the samples actually read are used, and a final incomplete
    // frame is dropped.
    const size_t nGot = std::fread(an.data(), 2, an.size(), pFile);
    std::fclose(pFile);
    const size_t nFrames = nGot / static_cast<size_t>(nCh);
    track.nRate = static_cast<int>(input.wfx.nSamplesPerSec);
    track.nChannels = nCh;
    track.afSamples.assign(nFrames, 0.0f);
    for (size_t i = 0; i < nFrames; ++i) {
        float f = 0;
        for (int c = 0; c < nCh; ++c) {
            f += an[i * nCh + c];
        }
        // For example, a stereo frame (100, 300) becomes 200.
        track.afSamples[i] = f / static_cast<float>(nCh);
    }
    return true;
}

std::vector<float> ResampleLinear(const std::vector<float>& af, int nFromRate, int nToRate) {
    if (nFromRate == nToRate || af.empty()) {
        return af;
    }
    // fStep is input samples per output sample. For example, 44100 to 22050 Hz gives 2, so output
    // j takes input 2j and the output has half as many samples.
    const double fStep = static_cast<double>(nFromRate) / nToRate;
    const size_t nOut = static_cast<size_t>(static_cast<double>(af.size()) / fStep);
    std::vector<float> aOut(nOut);
    for (size_t j = 0; j < nOut; ++j) {
        const double fAt = static_cast<double>(j) * fStep;
        const size_t k = static_cast<size_t>(fAt);
        const double fFrac = fAt - static_cast<double>(k);
        // The last input sample has no neighbour, so its value is held.
        const float fNext = k + 1 < af.size() ? af[k + 1] : af[k];
        aOut[j] = static_cast<float>(af[k] * (1.0 - fFrac) + fNext * fFrac);
    }
    return aOut;
}
