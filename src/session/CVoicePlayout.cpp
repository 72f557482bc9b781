/*
 * Mixes three playout buffers (ADPCM, PCM, which also takes MP3, and Opus) into the stereo output
 * the device pulls, one chunk of at most CHUNK_FRAMES at a time. Each push counts one in
 * m_nPushed. Each chunk tells the streams of one another's talk spurts before they are pulled,
 * then applies the speaker gain. Per-stream counters go to the debug log no more often than
 * m_summaries allows.
 */
#include "CVoicePlayout.h"

#include <algorithm>
#include <cstdio>

#include "CWaveOut.h"
#include "DebugLog.h"
#include "GainAndUpsample.h"
#include "MainWindowLink.h"

namespace {

int Clamp16(int n) {
    return std::clamp(n, -32768, 32767);
}

// Caps a 64-bit counter at the largest int so the %d it fills never wraps negative.
int Capped(uint64_t n) {
    return static_cast<int>(std::min<uint64_t>(n, 0x7FFFFFFF));
}

void LogStream(const char* pszCodec, const SPlayoutCounters& c) {
    // A stream with nothing played, concealed or dropped writes no line.
    if (c.nPlayed + c.nConcealed + c.nDroppedLate + c.nDroppedOverflow == 0) {
        return;
    }
    // The format is built in two passes: %%d becomes %d here, and DebugLog fills it, e.g. "playout
    // opus: played %d ...".
    char szFormat[96];
    std::snprintf(szFormat, sizeof szFormat,
                  "playout %s: played %%d concealed %%d late %%d shed %%d", pszCodec);
    DebugLog(szFormat, Capped(c.nPlayed), Capped(c.nConcealed), Capped(c.nDroppedLate),
             Capped(c.nShed));
    if (c.nDroppedOverflow > 0) {
        std::snprintf(szFormat, sizeof szFormat, "playout %s: refused %%d (no room)", pszCodec);
        DebugLog(szFormat, Capped(c.nDroppedOverflow));
    }
}

// Adds a stream's share to the mix; a stream that plays nothing adds nothing.
void MixIn(int16_t* pMix, const int16_t* pShare, int nFrames, const SPullInfo& share) {
    if (share.nSilentFrames == nFrames) {
        return;
    }
    // Interleaved stereo, two samples a frame; each sum saturates, so 30000 + 10000 gives 32767.
    for (int i = 0; i < 2 * nFrames; ++i) {
        pMix[i] = static_cast<int16_t>(Clamp16(pMix[i] + pShare[i]));
    }
}

int MostOf(int a, int b, int c) {
    return std::max(a, std::max(b, c));
}

}  // namespace

// The scratch mix holds one chunk of stereo frames, which is why Pull works chunk by chunk.
CVoicePlayout::CVoicePlayout(const std::atomic<int>& nSpkVolume)
    : m_nSpkVolume(nSpkVolume), m_pMix(new int16_t[static_cast<size_t>(2 * CHUNK_FRAMES)]) {}

int CVoicePlayout::PushAdpcm(const uint8_t* pPayload, int nLength) {
    m_nPushed.fetch_add(1, std::memory_order_relaxed);
    return m_adpcm.PushAdpcm(pPayload, nLength);
}

int CVoicePlayout::PushPcm(const int16_t* pFrames, int nFrames) {
    int nResult = 0;
    // Splits the frames into pieces of at most MAX_PCM_FRAMES, each counted as one push; later
    // pieces are still pushed after one is refused, and the result is -1 if any was.
    for (int nDone = 0; nDone < nFrames;) {
        const int n = std::min(nFrames - nDone, CPlayoutBuffer::MAX_PCM_FRAMES);
        m_nPushed.fetch_add(1, std::memory_order_relaxed);
        nResult = m_pcm.PushPcm(pFrames + 2 * nDone, n) != 0 ? -1 : nResult;
        nDone += n;
    }
    return nResult;
}

int CVoicePlayout::PushMp3(const uint8_t* pPayload, int nLength) {
    m_nPushed.fetch_add(1, std::memory_order_relaxed);
    return m_pcm.PushMp3(pPayload, nLength);
}

int CVoicePlayout::PushOpus(const uint8_t* pPayload, int nLength, uint8_t nStream) {
    m_nPushed.fetch_add(1, std::memory_order_relaxed);
    return m_opus.PushOpus(pPayload, nLength, nStream);
}

void CVoicePlayout::NoteVoice(uint32_t nNowMs) {
    // The first voice only starts the interval and logs nothing.
    if (!m_summaries.Taken()) {
        m_summaries.Take(nNowMs);  // the first summary a minute after the first voice
        return;
    }
    if (m_summaries.Allow(nNowMs)) {
        LogSummary();
    }
}

int CVoicePlayout::Pull(int16_t* pOut, int nFrames) {
    return Pull(pOut, nFrames, nullptr);
}

int CVoicePlayout::Pull(int16_t* pOut, int nFrames, SPullInfo* pInfo) {
    SPullInfo info;
    // Speaker volume 24 gives 0, volume 20 gives 4.
    const int nDb = 24 - m_nSpkVolume.load(std::memory_order_relaxed);
    int nPeak = 0;
    for (int nDone = 0; nDone < nFrames;) {
        const int n = std::min(nFrames - nDone, CHUNK_FRAMES);
        int16_t* pAt = pOut + 2 * nDone;
        SPullInfo adpcm;
        SPullInfo pcm;
        SPullInfo opus;
        // Handed over before every chunk so each stream sees the others as they are now.
        HandOver();
        // ADPCM is written straight into the output as the base; PCM and Opus share one scratch
        // buffer, so each is mixed in before the next pull overwrites it.
        m_adpcm.Pull(pAt, n, &adpcm);
        m_pcm.Pull(m_pMix.get(), n, &pcm);
        MixIn(pAt, m_pMix.get(), n, pcm);
        m_opus.Pull(m_pMix.get(), n, &opus);
        MixIn(pAt, m_pMix.get(), n, opus);
        nPeak = std::max(nPeak, ApplyGainAndPeak(pAt, 2 * n, nDb));
        // A stream that plays nothing counts its frames as silence; the mix is real or
        // concealed where any stream was.
        const int nReal = MostOf(adpcm.nRealFrames, pcm.nRealFrames, opus.nRealFrames);
        info.nRealFrames += nReal;
        info.nConcealedFrames += std::min(
            n - nReal, MostOf(adpcm.nConcealedFrames, pcm.nConcealedFrames, opus.nConcealedFrames));
        nDone += n;
    }
    info.nSilentFrames = nFrames - info.nRealFrames - info.nConcealedFrames;
    // The meter is posted only when some frame was real or concealed.
    if (info.nSilentFrames < nFrames) {
        MainWndPostMeter(ELevel::Speaker, nPeak);  // an atomic store behind the window link
    }
    if (pInfo != nullptr) {
        *pInfo = info;
    }
    // The output is always filled in full, silence included.
    return nFrames;
}

// Tells each stream whether another one is in a talk spurt and at what delay.
void CVoicePlayout::HandOver() {
    CPlayoutBuffer* apStreams[] = {&m_adpcm, &m_pcm, &m_opus};
    for (CPlayoutBuffer* pStream : apStreams) {
        // -1 means no other stream is active; otherwise the largest RecentSlack among the active
        // others.
        int nSlack = -1;
        for (const CPlayoutBuffer* pOther : apStreams) {
            if (pOther != pStream && pOther->Active()) {
                nSlack = std::max(nSlack, pOther->RecentSlack());
            }
        }
        pStream->SetHandover(nSlack);
    }
}

SPlayoutCounters CVoicePlayout::Counters(EPlayoutCodec eCodec) const {
    switch (eCodec) {
        case EPlayoutCodec::Adpcm:
            return m_adpcm.Counters();
        case EPlayoutCodec::Opus:
            return m_opus.Counters();
        // MP3 and any other value read the PCM stream's counters.
        default:
            return m_pcm.Counters();
    }
}

void CVoicePlayout::LogSummary() const {
    LogStream("adpcm", m_adpcm.Counters());
    LogStream("mp3", m_pcm.Counters());
    LogStream("opus", m_opus.Counters());
    SWavePlayoutStats stats;
    const CWaveOut* pDevice = m_pDevice.load();
    // No device line is written when no device is set or its stats fail.
    if (pDevice != nullptr && pDevice->PlayoutStats(stats) == WAVE_OK) {
        DebugLog("playout device: underflows %d overflows %d", static_cast<int>(stats.nUnderflows),
                 static_cast<int>(stats.nOverflows));
    }
}
