#include "CWebrtcCleaner.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <numeric>

namespace {

constexpr int TARGET_PEAK_DBFS = 3;  // the gain's envelope target, dB below full scale
constexpr int COMPRESSION_GAIN_DB = 9;

}  // namespace

CWebrtcCleaner::CWebrtcCleaner() = default;
CWebrtcCleaner::~CWebrtcCleaner() = default;

int CWebrtcCleaner::Open(int nRate, int nBlock) {
    m_pApm.reset();
    if (nRate < 8000 || nRate > 48000 || nBlock <= 0) {
        return -1;
    }
    // The experimental gain manager grows its buffers while it runs; the plain digital gain
    // allocates nothing once set up.
    webrtc::Config create;
    create.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    m_pApm.reset(webrtc::AudioProcessing::Create(create));
    if (!m_pApm) {
        return -1;
    }
    webrtc::AudioProcessing& apm = *m_pApm;
    // The library rounds the rate to whole samples per 10 ms and converts to its own rates
    // internally; the same count goes back out, so the stream keeps its rate.
    const webrtc::StreamConfig stream(nRate, 1);
    webrtc::ProcessingConfig config;
    config.input_stream() = stream;
    config.output_stream() = stream;
    config.reverse_input_stream() = stream;
    config.reverse_output_stream() = stream;
    if (apm.Initialize(config) != webrtc::AudioProcessing::kNoError ||
        apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh) != 0 ||
        apm.noise_suppression()->Enable(true) != 0 ||
        apm.gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) != 0 ||
        apm.gain_control()->set_target_level_dbfs(TARGET_PEAK_DBFS) != 0 ||
        apm.gain_control()->set_compression_gain_db(COMPRESSION_GAIN_DB) != 0 ||
        apm.gain_control()->enable_limiter(true) != 0 || apm.gain_control()->Enable(true) != 0) {
        m_pApm.reset();
        return -2;
    }
    m_nRate = nRate;
    m_nBlock = nBlock;
    m_nChunk = static_cast<int>(stream.num_frames());
    m_nPrime = m_nChunk - std::gcd(m_nBlock, m_nChunk);
    m_afChunk.assign(static_cast<size_t>(m_nChunk), 0.0f);
    m_nChunkFill = 0;
    m_afOut.assign(static_cast<size_t>(m_nBlock + m_nChunk + m_nPrime), 0.0f);
    m_nOutRead = 0;
    m_nOutCount = m_nPrime;
    return 0;
}

void CWebrtcCleaner::ProcessChunk() {
    const webrtc::StreamConfig stream(m_nRate, 1);
    float* pChannel = m_afChunk.data();
    m_pApm->ProcessStream(&pChannel, stream, stream, &pChannel);
    const int nSize = static_cast<int>(m_afOut.size());
    int nWrite = (m_nOutRead + m_nOutCount) % nSize;
    for (int i = 0; i < m_nChunk; ++i) {
        m_afOut[nWrite] = m_afChunk[i] * 32768.0f;
        nWrite = nWrite + 1 == nSize ? 0 : nWrite + 1;
    }
    m_nOutCount += m_nChunk;
    m_nChunkFill = 0;
}

void CWebrtcCleaner::Process(float* pBlock) {
    if (!m_pApm) {
        return;
    }
    for (int i = 0; i < m_nBlock; ++i) {
        m_afChunk[m_nChunkFill++] = pBlock[i] / 32768.0f;
        if (m_nChunkFill == m_nChunk) {
            ProcessChunk();
        }
    }
    // The primed silence guarantees a whole block here (see the header).
    const int nSize = static_cast<int>(m_afOut.size());
    for (int i = 0; i < m_nBlock; ++i) {
        pBlock[i] = m_afOut[m_nOutRead];
        m_nOutRead = m_nOutRead + 1 == nSize ? 0 : m_nOutRead + 1;
    }
    m_nOutCount -= m_nBlock;
}
