#pragma once
// Capture cleaning by libspeexdsp's preprocessor: spectral noise suppression and its automatic
// gain, at any rate. The preprocessor's output lags by one of its frames, so a block is run in
// frames of at most about 8 ms.
//
// Thread rules: as ICaptureCleaner.

#include <cstdint>
#include <vector>

#include "ICaptureCleaner.h"

struct SpeexPreprocessState_;

class CSpeexCleaner : public ICaptureCleaner {
public:
    CSpeexCleaner() = default;
    ~CSpeexCleaner() override;
    CSpeexCleaner(const CSpeexCleaner&) = delete;
    CSpeexCleaner& operator=(const CSpeexCleaner&) = delete;

    int Open(int nRate, int nBlock) override;
    void Process(float* pBlock) override;
    int DelaySamples() const override { return m_nFrame; }

private:
    void Close();

    SpeexPreprocessState_* m_pState = nullptr;
    int m_nBlock = 0;  // samples per block
    int m_nFrame = 0;  // samples per preprocessor frame; divides m_nBlock
    std::vector<int16_t> m_anFrame;
};
