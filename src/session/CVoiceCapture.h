#pragma once
// The capture object of the program: a CWaveIn whose filled buffers go to the voice send path
// (OnCapturedBlock). m_bMp3 and m_nOpusRate say which format the device was opened in (set by
// OpenVoiceCapture and OpenOpusCapture on the GUI thread, read on the capture thread).
//
// Thread rules: as CWaveIn. The destructor ends the capture thread before the object is gone.

#include <atomic>

#include "CWaveIn.h"

class CSessionContext;

class CVoiceCapture : public CWaveIn {
public:
    explicit CVoiceCapture(CSessionContext& ctx, IWaveBackend& backend = DefaultWaveBackend());
    ~CVoiceCapture() override;

    std::atomic<bool> m_bMp3{false};  // opened as 2 ch 44100 Hz for the MP3 encoder
    // Opened for the Opus choice: its rate (48000, or 22050 where the device lacks 48 kHz); 0
    // otherwise.
    std::atomic<int> m_nOpusRate{0};

protected:
    void OnData(IWaveDevice* hWaveIn, const SWaveHdr& hdr) override;

private:
    CSessionContext& m_ctx;
};
