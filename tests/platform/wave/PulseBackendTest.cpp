// The sound server's backend against a private PulseAudio server with two null sinks and two
// null sources of its own ("Speakers", "Headset"; "Desk microphone", "Headset microphone"):
// devices listed by description, the chosen sink used, the stream following its sink out and
// back in with one notice, the stream describing itself as a voice call, and both streams
// coming back after the server crashes and starts again.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMainWindow.h"
#include "MessageQueue.h"
#include "PulseServer.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestWaveBackend.h"
#include "WaveBackendPulse.h"
#include "WaveDeviceChoice.h"

namespace {

constexpr int RATE = 44100;

// A tone for nSpeechMs, then nothing for nPauseMs, over and over: speech with pauses.
class CSpeechSource : public IWavePullSource {
public:
    CSpeechSource(int nSpeechMs, int nPauseMs)
        : m_nSpeechFrames(RATE / 1000 * nSpeechMs),
          m_nCycle(RATE / 1000 * (nSpeechMs + nPauseMs)) {}
    int Pull(int16_t* pOut, int nFrames) override {
        int n = 0;
        for (; n < nFrames && m_nAt % m_nCycle < m_nSpeechFrames; ++n, ++m_nAt) {
            const auto v = static_cast<int16_t>(8000 * std::sin(m_nAt * 0.0627));
            pOut[2 * n] = pOut[2 * n + 1] = v;
        }
        if (n == 0) {
            m_nAt += nFrames;  // the pause goes on in the device's silence
        }
        m_nPulled += n;
        return n;
    }
    std::atomic<int64_t> m_nPulled{0};

private:
    const int m_nSpeechFrames;
    const int m_nCycle;
    int64_t m_nAt = 0;
};

// A capture device recording into buffers that go straight back to it once full.
class CCapture {
public:
    CCapture(IWaveBackend& backend, CMessageQueue& queue) : m_queue(queue) {
        m_r = WaveOpen(backend, EWaveDir::In, MakePcmFormat(1, 22050, 16), &queue, &m_pDevice);
        if (m_r != WAVE_OK) {
            return;
        }
        for (size_t i = 0; i < m_aHdr.size(); ++i) {
            m_aHdr[i].pData = m_aData[i].data();
            m_aHdr[i].nBufferLength = static_cast<uint32_t>(m_aData[i].size());
            WavePrepare(m_pDevice, &m_aHdr[i]);
            WaveAdd(m_pDevice, &m_aHdr[i]);
        }
        m_r = WaveStart(m_pDevice);
    }
    ~CCapture() {
        if (m_pDevice != nullptr) {
            WaveClose(m_pDevice);
        }
    }
    int Result() const { return m_r; }
    // Takes the full buffers off the queue and hands them back; counts them, and those that
    // held sound. The queue's other messages are dropped.
    void Recycle() {
        SMessage msg;
        while (m_queue.Peek(msg)) {
            if (msg.nMsg != MM_WIM_DATA) {
                continue;
            }
            auto* pHdr = reinterpret_cast<SWaveHdr*>(msg.lParam);
            ++m_nFull;
            const auto* pSamples = reinterpret_cast<const int16_t*>(pHdr->pData);
            for (uint32_t i = 0; i < pHdr->nBytesRecorded / 2; ++i) {
                if (pSamples[i] != 0) {
                    ++m_nLoud;
                    break;
                }
            }
            WaveAdd(m_pDevice, pHdr);
        }
    }
    int m_nFull = 0;
    int m_nLoud = 0;

private:
    CMessageQueue& m_queue;
    IWaveDevice* m_pDevice = nullptr;
    int m_r = WAVE_ERR_GENERIC;
    std::vector<std::vector<char>> m_aData{4, std::vector<char>(2048, 1)};
    std::vector<SWaveHdr> m_aHdr{4};
};

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CPulseServer::IsInstalled()) {
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        m_pServer = std::make_unique<CPulseServer>(m_dir.Path());
        if (!m_pServer->IsReady()) {
            GTEST_SKIP() << "the PulseAudio server did not start here";
        }
        LoadSink("talvane_a", "Speakers");
        m_szModuleB = LoadSink("talvane_b", "Headset");
        Pactl(
            "load-module module-null-source source_name=talvane_mic_a "
            "\"description='Desk microphone'\"");
        Pactl(
            "load-module module-null-source source_name=talvane_mic_b "
            "\"description='Headset microphone'\"");
        Pactl("set-default-sink talvane_a");
        m_pBackend = MakePulseWaveBackend(m_pServer->Address());
    }
    void TearDown() override {
        SetWaveDeviceChoice(EWaveDir::In, "");
        SetWaveDeviceChoice(EWaveDir::Out, "");
    }

    std::string Pactl(const std::string& szArgs) {
        std::string out;
        EXPECT_TRUE(m_pServer->Pactl(szArgs, out)) << "pactl " << szArgs;
        return out;
    }
    // The module's index.
    std::string LoadSink(const std::string& szName, const std::string& szLabel) {
        std::string szIndex = Pactl("load-module module-null-sink sink_name=" + szName +
                                    " sink_properties=device.description=" + szLabel);
        while (!szIndex.empty() && std::isspace(static_cast<unsigned char>(szIndex.back()))) {
            szIndex.pop_back();
        }
        return szIndex;
    }
    // Column nColumn of each line of `pactl list short <what>`, keyed by column 0 (the index).
    std::map<std::string, std::string> Short(const std::string& szWhat, int nColumn) {
        std::map<std::string, std::string> columns;
        std::istringstream lines(Pactl("list short " + szWhat));
        for (std::string szLine; std::getline(lines, szLine);) {
            std::vector<std::string> aCells;
            std::istringstream cells(szLine);
            for (std::string szCell; std::getline(cells, szCell, '\t');) {
                aCells.push_back(szCell);
            }
            if (static_cast<int>(aCells.size()) > nColumn) {
                columns[aCells[0]] = aCells[static_cast<size_t>(nColumn)];
            }
        }
        return columns;
    }
    // The sink each of the server's playback streams is on, by the sink's name.
    std::vector<std::string> SinksOfStreams() {
        std::map<std::string, std::string> sinkNames = Short("sinks", 1);
        std::vector<std::string> aSinks;
        for (const auto& [szInput, szSink] : Short("sink-inputs", 1)) {
            m_seenInputs.insert(szInput);
            aSinks.push_back(sinkNames[szSink]);
        }
        return aSinks;
    }
    bool OneStreamOn(const std::string& szSink) {
        const std::vector<std::string> aSinks = SinksOfStreams();
        return aSinks.size() == 1 && aSinks[0] == szSink;
    }
    size_t MovedNotices() {
        size_t n = 0;
        for (const auto& notice : m_wnd.Notices()) {
            n += notice.first == ENotice::DeviceMoved ? 1 : 0;
        }
        return n;
    }

    CTempDir m_dir;
    std::unique_ptr<CPulseServer> m_pServer;
    std::unique_ptr<IWaveBackend> m_pBackend;
    std::string m_szModuleB;
    std::set<std::string> m_seenInputs;  // every playback stream the server had
    CFakeMainWindow m_wnd;
    CMessageQueue m_queue;
};

TEST_F(PulseBackendTest, ListsDevicesByTheirDescriptionWithTheirStableNames) {
    std::vector<SWaveDeviceEntry> aSinks;
    std::vector<SWaveDeviceEntry> aSources;
    ASSERT_EQ(WaveListDeviceEntries(*m_pBackend, EWaveDir::Out, aSinks), WAVE_OK);
    ASSERT_EQ(WaveListDeviceEntries(*m_pBackend, EWaveDir::In, aSources), WAVE_OK);
    std::map<std::string, std::string> sinks;
    std::map<std::string, std::string> sources;
    for (const auto& entry : aSinks) {
        sinks[entry.szName] = entry.szLabel;
    }
    for (const auto& entry : aSources) {
        sources[entry.szName] = entry.szLabel;
    }
    EXPECT_EQ(sinks["talvane_a"], "Speakers");
    EXPECT_EQ(sinks["talvane_b"], "Headset");
    EXPECT_EQ(sources["talvane_mic_a"], "Desk microphone");
    EXPECT_EQ(sources["talvane_mic_b"], "Headset microphone");
    for (const auto& entry : aSources) {
        EXPECT_EQ(entry.szName.find(".monitor"), std::string::npos) << entry.szName;
    }

    // A device that comes later is listed, and the change is counted.
    const uint32_t nBefore = m_pBackend->DeviceGeneration();
    LoadSink("talvane_c", "Dock");
    ASSERT_TRUE(WaitFor([&] { return m_pBackend->DeviceGeneration() != nBefore; }));
    ASSERT_EQ(WaveListDeviceEntries(*m_pBackend, EWaveDir::Out, aSinks), WAVE_OK);
    bool bDock = false;
    for (const auto& entry : aSinks) {
        bDock = bDock || (entry.szName == "talvane_c" && entry.szLabel == "Dock");
    }
    EXPECT_TRUE(bDock);
}

TEST_F(PulseBackendTest, TheStreamFollowsTheChosenSinkOutAndBackWithOneNotice) {
    SetWaveDeviceChoice(EWaveDir::Out, "talvane_b");
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(WaveOpen(*m_pBackend, EWaveDir::Out, MakePcmFormat(2, RATE, 16), &m_queue, &pDevice),
              WAVE_OK);
    CSpeechSource speech(400, 300);
    WaveSetPullSource(pDevice, &speech);
    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_b"); }));

    Pactl("unload-module " + m_szModuleB);
    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_a"); }));
    EXPECT_TRUE(WaitFor([&] { return MovedNotices() == 1; }));
    const auto notices = m_wnd.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().second, "Headset\nSpeakers");

    LoadSink("talvane_b", "Headset");
    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_b"); }));
    EXPECT_EQ(MovedNotices(), 1u);
    // Still playing after both moves, on the one stream the open made.
    const int64_t nPulled = speech.m_nPulled.load();
    EXPECT_TRUE(WaitFor([&] { return speech.m_nPulled.load() > nPulled; }));
    EXPECT_EQ(m_seenInputs.size(), 1u);
    WaveSetPullSource(pDevice, nullptr);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
}

TEST_F(PulseBackendTest, AStreamTheUserMovesStaysWhereTheUserPutIt) {
    SetWaveDeviceChoice(EWaveDir::Out, "talvane_b");
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(WaveOpen(*m_pBackend, EWaveDir::Out, MakePcmFormat(2, RATE, 16), &m_queue, &pDevice),
              WAVE_OK);
    ASSERT_TRUE(WaitFor([&] { return OneStreamOn("talvane_b"); }));
    const std::string szInput = *m_seenInputs.begin();
    Pactl("move-sink-input " + szInput + " talvane_a");  // as the desktop's sound settings do
    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_a"); }));
    // A device event later does not take it back, and nothing was unplugged.
    const uint32_t nBefore = m_pBackend->DeviceGeneration();
    LoadSink("talvane_c", "Dock");
    ASSERT_TRUE(WaitFor([&] { return m_pBackend->DeviceGeneration() != nBefore; }));
    EXPECT_TRUE(OneStreamOn("talvane_a"));
    EXPECT_EQ(MovedNotices(), 0u);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
}

TEST_F(PulseBackendTest, AChosenSinkMissingAtTheOpenIsUsedOnceItComes) {
    SetWaveDeviceChoice(EWaveDir::Out, "talvane_dock");
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(WaveOpen(*m_pBackend, EWaveDir::Out, MakePcmFormat(2, RATE, 16), &m_queue, &pDevice),
              WAVE_OK);
    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_a"); }));  // the default meanwhile
    ASSERT_EQ(m_wnd.Notices().size(), 1u);
    EXPECT_EQ(m_wnd.Notices()[0].first, ENotice::DeviceMissing);
    LoadSink("talvane_dock", "Dock");
    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_dock"); }));
    EXPECT_EQ(m_seenInputs.size(), 1u);
    EXPECT_EQ(m_wnd.Notices().size(), 1u);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
}

TEST_F(PulseBackendTest, CaptureRecordsFromTheChosenSourceAsAVoiceStream) {
    SetWaveDeviceChoice(EWaveDir::In, "Headset microphone");  // a description finds it too
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(WaveOpen(*m_pBackend, EWaveDir::In, MakePcmFormat(1, 22050, 16), &m_queue, &pDevice),
              WAVE_OK);
    std::vector<std::vector<char>> aData(4, std::vector<char>(2048, 1));
    std::vector<SWaveHdr> aHdr(aData.size());
    for (size_t i = 0; i < aData.size(); ++i) {
        aHdr[i].pData = aData[i].data();
        aHdr[i].nBufferLength = static_cast<uint32_t>(aData[i].size());
        ASSERT_EQ(WavePrepare(pDevice, &aHdr[i]), WAVE_OK);
        ASSERT_EQ(WaveAdd(pDevice, &aHdr[i]), WAVE_OK);
    }
    ASSERT_EQ(WaveStart(pDevice), WAVE_OK);
    int nFull = 0;
    EXPECT_TRUE(WaitFor([&] {
        SMessage msg;
        while (m_queue.Peek(msg)) {
            nFull += msg.nMsg == MM_WIM_DATA ? 1 : 0;
        }
        return nFull == static_cast<int>(aHdr.size());
    }));
    EXPECT_EQ(aHdr[0].nBytesRecorded, 2048u);
    EXPECT_EQ(aData[0], std::vector<char>(2048, 0));  // the null source's silence

    const std::map<std::string, std::string> sources = Short("sources", 1);
    const std::map<std::string, std::string> outputs = Short("source-outputs", 1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(sources.at(outputs.begin()->second), "talvane_mic_b");
    EXPECT_NE(Pactl("list source-outputs").find("media.role = \"phone\""), std::string::npos);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
}

// The server crashes during playback and capture and starts again a while later on the same
// socket with the same devices: one playback stream comes back on the chosen sink and is pulled
// again, capture records the played sound from its monitor again, and nobody is told of a moved
// device.
TEST_F(PulseBackendTest, StreamsComeBackOnTheirDevicesAfterTheServerRestarts) {
    CStdoutCapture log;
    SetWaveDeviceChoice(EWaveDir::Out, "talvane_b");
    SetWaveDeviceChoice(EWaveDir::In, "talvane_b.monitor");
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(WaveOpen(*m_pBackend, EWaveDir::Out, MakePcmFormat(2, RATE, 16), &m_queue, &pDevice),
              WAVE_OK);
    CSpeechSource speech(400, 300);
    WaveSetPullSource(pDevice, &speech);
    CCapture capture(*m_pBackend, m_queue);
    ASSERT_EQ(capture.Result(), WAVE_OK);
    ASSERT_TRUE(WaitFor([&] { return OneStreamOn("talvane_b"); }));
    ASSERT_TRUE(WaitFor([&] {
        capture.Recycle();
        return capture.m_nLoud > 0;
    }));

    m_pServer->Crash();
    std::vector<SWaveDeviceEntry> aSinks;
    ASSERT_TRUE(WaitFor([&] {
        aSinks.clear();
        return WaveListDeviceEntries(*m_pBackend, EWaveDir::Out, aSinks) != WAVE_OK;
    }));
    // Away for about 1.5 s of capture (silence meanwhile): past the first tries to connect.
    const int nFull = capture.m_nFull;
    ASSERT_TRUE(WaitFor([&] {
        capture.Recycle();
        return capture.m_nFull >= nFull + 33;
    }));
    m_pServer->Restart(
        {"module-null-sink sink_name=talvane_a sink_properties=device.description=Speakers",
         "module-null-sink sink_name=talvane_b sink_properties=device.description=Headset"});
    ASSERT_TRUE(m_pServer->IsReady());

    EXPECT_TRUE(WaitFor([&] { return OneStreamOn("talvane_b"); }, 20000));
    const int64_t nPulled = speech.m_nPulled.load();
    EXPECT_TRUE(WaitFor([&] { return speech.m_nPulled.load() > nPulled; }));
    const int nLoudBefore = capture.m_nLoud;
    EXPECT_TRUE(WaitFor([&] {
        capture.Recycle();
        return capture.m_nLoud > nLoudBefore + 2;
    }));
    const std::map<std::string, std::string> sources = Short("sources", 1);
    const std::map<std::string, std::string> outputs = Short("source-outputs", 1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(sources.at(outputs.begin()->second), "talvane_b.monitor");
    EXPECT_TRUE(OneStreamOn("talvane_b"));
    EXPECT_EQ(MovedNotices(), 0u);
    // One line for the loss and one for the return, however many tries it took.
    EXPECT_EQ(log.CountLines("connection to the sound server is gone"), 1);
    EXPECT_EQ(log.CountLines("connected to the sound server again"), 1);
    WaveSetPullSource(pDevice, nullptr);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
}

// The server stays away: capture goes on delivering (silence) at its pace while the backend
// keeps trying to connect, and closing the devices and the backend meanwhile is clean.
TEST_F(PulseBackendTest, ClosingWhileTheServerIsGoneIsClean) {
    CStdoutCapture log;
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(WaveOpen(*m_pBackend, EWaveDir::Out, MakePcmFormat(2, RATE, 16), &m_queue, &pDevice),
              WAVE_OK);
    CSpeechSource speech(400, 300);
    WaveSetPullSource(pDevice, &speech);
    {
        CCapture capture(*m_pBackend, m_queue);
        ASSERT_EQ(capture.Result(), WAVE_OK);
        ASSERT_TRUE(WaitFor([&] { return speech.m_nPulled.load() > 0; }));
        m_pServer->Crash();
        std::vector<SWaveDeviceEntry> aSinks;
        ASSERT_TRUE(WaitFor([&] {
            aSinks.clear();
            return WaveListDeviceEntries(*m_pBackend, EWaveDir::Out, aSinks) != WAVE_OK;
        }));
        // About a second of capture: the backend has tried to connect again meanwhile.
        const int nFull = capture.m_nFull;
        EXPECT_TRUE(WaitFor([&] {
            capture.Recycle();
            return capture.m_nFull >= nFull + 24;
        }));
    }
    WaveSetPullSource(pDevice, nullptr);
    EXPECT_EQ(WaveClose(pDevice), WAVE_OK);
    m_pBackend.reset();
    EXPECT_EQ(log.CountLines("connection to the sound server is gone"), 1);
    EXPECT_EQ(log.CountLines("connected to the sound server again"), 0);
}

}  // namespace
