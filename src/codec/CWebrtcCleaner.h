#pragma once
// Capture cleaning by libwebrtc-audio-processing: its noise suppressor and its digital automatic
// gain with limiter. The library takes 10 ms chunks; blocks of another length are re-cut through
// a queue primed with just enough silence that every block finds a full block of output: the
// fixed lag is 10 ms less the greatest common divisor of block and chunk, and no block waits.
//
// Thread rules: as ICaptureCleaner. (The library's own uncontended lock is only ever taken by
// the capture thread.)

#include <memory>
#include <vector>

#include "ICaptureCleaner.h"

namespace webrtc {
class AudioProcessing;
}

class CWebrtcCleaner : public ICaptureCleaner {
public:
    CWebrtcCleaner();
    ~CWebrtcCleaner() override;
    CWebrtcCleaner(const CWebrtcCleaner&) = delete;
    CWebrtcCleaner& operator=(const CWebrtcCleaner&) = delete;

    int Open(int nRate, int nBlock) override;
    void Process(float* pBlock) override;
    // The re-cutting's lag only: the library adds its own few milliseconds (bench/README.md).
    int DelaySamples() const override { return m_nPrime; }

private:
    void ProcessChunk();

    std::unique_ptr<webrtc::AudioProcessing> m_pApm;
    int m_nRate = 0;
    int m_nBlock = 0;              // samples per block
    int m_nChunk = 0;              // samples per 10 ms chunk
    int m_nPrime = 0;              // samples of silence the output queue starts with
    std::vector<float> m_afChunk;  // the chunk being filled, in the library's scale (+-1)
    int m_nChunkFill = 0;
    std::vector<float> m_afOut;  // ring of processed samples, full scale +-32768
    int m_nOutRead = 0;
    int m_nOutCount = 0;
};
