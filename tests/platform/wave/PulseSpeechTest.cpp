// Speech with pauses played through the sound server's backend into a private PulseAudio
// server, as the program plays a talker: the mixer's frames pulled by the server's write
// callback, nothing between words. The server must see one playback stream for the whole run,
// report no underflow, and show the stream as a voice call.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "FakeMainWindow.h"
#include "MessageQueue.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "TestWaveBackend.h"
#include "WaveBackendPulse.h"

namespace {

constexpr int RATE = 44100;
constexpr int SPEECH_MS = 700;
constexpr int PAUSE_MS = 500;
constexpr int SPURTS = 4;

// Talk spurts of a tone with silences between them, counted in the frames pulled.
class CSpeechSource : public IWavePullSource {
public:
    int Pull(int16_t* pOut, int nFrames) override {
        const int64_t nSpeech = static_cast<int64_t>(RATE) * SPEECH_MS / 1000;
        const int64_t nCycle = static_cast<int64_t>(RATE) * (SPEECH_MS + PAUSE_MS) / 1000;
        int n = 0;
        for (; n < nFrames && m_nAt < nCycle * SPURTS && m_nAt % nCycle < nSpeech; ++n, ++m_nAt) {
            const auto v =
                static_cast<int16_t>(8000 * std::sin(static_cast<double>(m_nAt) * 0.0627));
            pOut[2 * n] = pOut[2 * n + 1] = v;
        }
        if (n == 0) {
            m_nAt += nFrames;
        }
        m_nDone.store(m_nAt >= nCycle * SPURTS);
        return n;
    }
    std::atomic<bool> m_nDone{false};

private:
    int64_t m_nAt = 0;
};

std::set<std::string> SinkInputs(const CPulseServer& server) {
    std::string out;
    server.Pactl("list short sink-inputs", out);
    std::set<std::string> indices;
    std::istringstream lines(out);
    for (std::string szLine; std::getline(lines, szLine);) {
        indices.insert(szLine.substr(0, szLine.find('\t')));
    }
    return indices;
}

TEST(PulseSpeechTest, OneStreamNoUnderflowAndAVoiceRole) {
    if (!CPulseServer::IsInstalled()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    CTempDir dir;
    CPulseServer server(dir.Path());
    if (!server.IsReady()) {
        GTEST_SKIP() << "the PulseAudio server did not start here";
    }
    RunInRealTime();
    auto pBackend = MakePulseWaveBackend(server.Address());
    CMessageQueue queue;
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(pBackend->Open(EWaveDir::Out, MakePcmFormat(2, RATE, 16), &queue, &pDevice), WAVE_OK);
    // A null sink that starts runs ahead by its longest block once; speech begins once the
    // server asks at its steady pace.
    SWavePlayoutStats stats;
    ASSERT_TRUE(WaitFor([&] {
        WaveGetStats(pDevice, stats);
        return stats.nPeriods > 100;
    }));
    const uint32_t nUnderflowsBefore = stats.nUnderflows;
    const uint32_t nRunDryBefore = stats.nRunDry;

    CSpeechSource speech;
    WaveSetPullSource(pDevice, &speech);
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!speech.m_nDone.load() && std::chrono::steady_clock::now() < deadline) {
        const std::set<std::string> now = SinkInputs(server);
        seen.insert(now.begin(), now.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the poll's pace
    }
    EXPECT_TRUE(speech.m_nDone.load());
    std::string szInputs;
    server.Pactl("list sink-inputs", szInputs);
    EXPECT_NE(szInputs.find("media.role = \"phone\""), std::string::npos);
    EXPECT_NE(szInputs.find("application.name = \"Talvane\""), std::string::npos);
    EXPECT_NE(szInputs.find("media.name = \"Received voice\""), std::string::npos);
    WaveGetStats(pDevice, stats);
    EXPECT_EQ(seen.size(), 1u) << "the stream was re-created";
    EXPECT_EQ(stats.nUnderflows - nUnderflowsBefore, 0u) << "the server ran out of data";
    // Each spurt ends once in silence; a run-dry inside a spurt would be a gap.
    EXPECT_LE(stats.nRunDry - nRunDryBefore, static_cast<uint32_t>(SPURTS));
    WaveSetPullSource(pDevice, nullptr);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
}

}  // namespace
