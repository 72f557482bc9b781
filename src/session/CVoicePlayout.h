#pragma once
// The receiver's playback stage between the session engine and the playback device: one playout
// buffer for ADPCM voice, one for MP3 and one for Opus (both decoded as they play); a stream is
// one of them and the idle ones play silence. They are mixed, scaled by the speaker volume once
// and pulled by the device.
//
// Thread rules:
// - PushAdpcm, PushPcm, PushMp3, PushOpus, NoteVoice: the socket thread only.
// - Pull: the playback device's audio thread only. It never allocates, waits or logs; the SPK
//   meter is posted through the window link, which only stores the peak in an atomic.
// - Counters, LogSummary: any thread.
// - WatchDevice: the owner's thread, before voice flows and after it stopped.
// - Construction and destruction: the owner's thread, while no device pulls (the owner clears
//   the device's pull source first).

#include <atomic>
#include <cstdint>
#include <memory>

#include "CPlayoutBuffer.h"
#include "RateLimit.h"
#include "WaveAudio.h"

class CWaveOut;

class CVoicePlayout : public IWavePullSource {
public:
    static constexpr int CHUNK_FRAMES = 1024;  // frames mixed per step of a pull
    static constexpr uint32_t SUMMARY_PERIOD_MS = ONCE_A_MINUTE_MS;  // one summary line a minute

    // nSpkVolume: the speaker slider (gain 24 - value dB), read at every pull.
    explicit CVoicePlayout(const std::atomic<int>& nSpkVolume);
    ~CVoicePlayout() override = default;
    CVoicePlayout(const CVoicePlayout&) = delete;
    CVoicePlayout& operator=(const CVoicePlayout&) = delete;

    // Socket thread: one received PKT_VOICE_ADPCM payload; 0 or -1 (refused, counted).
    int PushAdpcm(const uint8_t* pPayload, int nLength);
    // Socket thread: decoded 44100 Hz stereo frames, any count (split into playout blocks).
    int PushPcm(const int16_t* pFrames, int nFrames);
    // Socket thread: one received PKT_VOICE_MP3 payload, undecoded. 0 or -1 (refused, counted).
    int PushMp3(const uint8_t* pPayload, int nLength);
    // Socket thread: one received PKT_VOICE_OPUS payload, undecoded; nStream names its sender
    // (a change starts a new stream). 0 or -1 (refused, counted).
    int PushOpus(const uint8_t* pPayload, int nLength, uint8_t nStream);
    // Socket thread: voice is flowing; logs the summary when the last one is a minute old.
    void NoteVoice(uint32_t nNowMs);

    // Audio thread: always writes nFrames frames (silence where nothing is ready).
    int Pull(int16_t* pOut, int nFrames) override;
    int Pull(int16_t* pOut, int nFrames, SPullInfo* pInfo);

    SPlayoutCounters Counters(EPlayoutCodec eCodec) const;
    uint64_t Pushed() const { return m_nPushed.load(std::memory_order_relaxed); }
    // The device that pulls, whose underflows and overflows the summary reports; null for none.
    void WatchDevice(const CWaveOut* pDevice) { m_pDevice.store(pDevice); }
    // One line per stream that has played anything: played, concealed, late, shed, overflow;
    // then the watched device's underflows and overflows.
    void LogSummary() const;

private:
    void HandOver();

    const std::atomic<int>& m_nSpkVolume;
    CPlayoutBuffer m_adpcm{EPlayoutCodec::Adpcm};
    CPlayoutBuffer m_pcm{EPlayoutCodec::Pcm};
    CPlayoutBuffer m_opus{EPlayoutCodec::Opus};
    std::unique_ptr<int16_t[]> m_pMix;  // CHUNK_FRAMES stereo frames, one stream's share
    std::atomic<uint64_t> m_nPushed{0};
    std::atomic<const CWaveOut*> m_pDevice{nullptr};
    CRateLimit m_summaries{SUMMARY_PERIOD_MS};  // socket thread; taken at the first voice
};
