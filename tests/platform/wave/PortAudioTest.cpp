// The PortAudio backend against virtual ALSA default devices, so it runs on machines without a
// sound card. Each case runs in a child process of its own: ALSA reads its configuration (named
// by ALSA_CONFIG_PATH) once per process, and PortAudio lists the devices once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CWaveIn.h"
#include "CWaveOut.h"
#include "CollectingWaveIn.h"
#include "FakeMainWindow.h"
#include "MessageQueue.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "TestSignal.h"
#include "TestWaveBackend.h"
#include "WaveDeviceChoice.h"

namespace {

// Runs fn in a child process with ALSA_CONFIG_PATH set; returns its exit code (fn's result), or
// -1 when it crashed or did not finish within the time-out (it is then killed).
int RunInChild(const std::string& szAlsaConfig, const std::function<int()>& fn,
               int nTimeoutMs = 60000) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSA_CONFIG_PATH", szAlsaConfig.c_str(), 1);
        std::_Exit(fn());
    }
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        int nStatus = 0;
        const pid_t r = waitpid(pid, &nStatus, WNOHANG);
        if (r == pid) {
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        }
        if (std::chrono::steady_clock::now() > tEnd) {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A default device whose playback goes into a raw file and whose capture comes from one.
std::string FileDeviceConfig(const std::string& szOut, const std::string& szIn) {
    return "pcm.!default {\n"
           "  type asym\n"
           "  playback.pcm { type file slave.pcm \"talvane_null\" file \"" +
           szOut +
           "\" format \"raw\" }\n"
           "  capture.pcm { type file slave.pcm \"talvane_null\" file \"/dev/null\" infile \"" +
           szIn +
           "\" format \"raw\" }\n"
           "}\n"
           "pcm.talvane_null { type null }\n";
}

std::string WithoutSilentFrames(const std::string& pcm, size_t nFrameBytes) {
    const std::string silence(nFrameBytes, '\0');
    std::string kept;
    for (size_t i = 0; i + nFrameBytes <= pcm.size(); i += nFrameBytes) {
        if (pcm.compare(i, nFrameBytes, silence) != 0) {
            kept.append(pcm, i, nFrameBytes);
        }
    }
    return kept;
}

class PortAudioTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    std::string m_szConfig = m_dir.File("asound.conf");
    std::string m_szOut = m_dir.File("played.raw");
    std::string m_szIn = m_dir.File("captured.raw");
};

TEST_F(PortAudioTest, CapturedBytesArriveUnchanged) {
    const std::vector<char> signal = Signal(22050);  // 1 s at 22050 Hz mono
    WriteFileBytes(m_szIn, std::string(signal.begin(), signal.end()));
    WriteFileBytes(m_szConfig, FileDeviceConfig(m_szOut, m_szIn));
    const int r = RunInChild(m_szConfig, [&] {
        CCollectingWaveIn in(PortAudioWaveBackend());
        if (in.Open(1, 22050, 16, 512) != 0) {
            return 10;
        }
        if (in.Start() != 0) {
            return 11;
        }
        // The file device is not paced: past the end of its file it repeats stale data, so only
        // the file's length is compared.
        if (!WaitFor([&] { return in.Size() >= signal.size(); })) {
            return 12;
        }
        in.Stop();
        const std::vector<char> got = in.Bytes();
        return std::equal(signal.begin(), signal.end(), got.begin()) ? 0 : 13;
    });
    EXPECT_EQ(r, 0);
}

TEST_F(PortAudioTest, PlayedBytesLeaveUnchanged) {
    WriteFileBytes(m_szIn, std::string(4096, '\0'));
    WriteFileBytes(m_szConfig, FileDeviceConfig(m_szOut, m_szIn));
    const std::vector<char> signal = Signal(88200);  // 0.5 s of 44100 Hz stereo
    const int r = RunInChild(m_szConfig, [&] {
        CWaveOut out(2, 44100, 16, PortAudioWaveBackend());
        if (out.OpenResult() != 0) {
            return 10;
        }
        for (size_t nAt = 0; nAt < signal.size(); nAt += 2048) {
            if (!WaitFor([&] { return out.Queued() <= CWaveOut::QUEUE_LIMIT; })) {
                return 11;
            }
            const int n = static_cast<int>(std::min<size_t>(2048, signal.size() - nAt));
            if (out.Write(signal.data() + nAt, n) != n) {
                return 12;
            }
        }
        return WaitFor([&] { return out.Queued() == 0; }) ? 0 : 13;
    });
    ASSERT_EQ(r, 0);
    // The device plays on by itself: silence fills in wherever the writer was late (this file
    // device is not paced, so that is often). The signal's frames are never silent.
    EXPECT_EQ(WithoutSilentFrames(ReadFileBytes(m_szOut), 4),
              std::string(signal.begin(), signal.end()));
}

TEST_F(PortAudioTest, DevicesAreListedByNameAndAGoneOneFallsBackToTheDefault) {
    WriteFileBytes(m_szIn, std::string(4096, '\0'));
    WriteFileBytes(m_szConfig, FileDeviceConfig(m_szOut, m_szIn));
    const int r = RunInChild(m_szConfig, [&] {
        CFakeMainWindow wnd;
        CMessageQueue queue;
        for (EWaveDir eDir : {EWaveDir::In, EWaveDir::Out}) {
            std::vector<std::string> aNames;
            if (WaveListDevices(PortAudioWaveBackend(), eDir, aNames) != WAVE_OK) {
                return 10;
            }
            const auto it = std::find(aNames.begin(), aNames.end(), "ALSA: default");
            if (it == aNames.end()) {
                return 11;
            }
            for (const std::string& szChoice : {std::string("ALSA: unplugged"), *it}) {
                SetWaveDeviceChoice(eDir, szChoice);
                IWaveDevice* pDevice = nullptr;
                const int nOpen = WaveOpen(PortAudioWaveBackend(), eDir,
                                           MakePcmFormat(1, 22050, 16), &queue, &pDevice);
                WaveClose(pDevice);
                if (nOpen != WAVE_OK) {
                    return 12;
                }
            }
        }
        // One notice for each direction's gone device, none for the listed one.
        const auto aNotices = wnd.Notices();
        return aNotices.size() == 2 && aNotices[0].second == "ALSA: unplugged" ? 0 : 13;
    });
    EXPECT_EQ(r, 0);
}

TEST_F(PortAudioTest, WithoutADeviceOpenFailsCleanly) {
    // Card 9 does not exist: the default device cannot be opened in either direction.
    WriteFileBytes(m_szConfig, "pcm.!default { type hw card 9 device 0 }\n");
    const std::string szStderr = m_dir.File("stderr.txt");
    const int r = RunInChild(m_szConfig, [&] {
        // ALSA's complaints about the missing card must not reach standard error.
        FILE* pErr = std::freopen(szStderr.c_str(), "w", stderr);
        if (pErr == nullptr) {
            return 9;
        }
        CCollectingWaveIn in(PortAudioWaveBackend());
        const int e = in.Open(1, 22050, 16, 512);
        if (e == 0 || std::strlen(WaveErrorText(e)) == 0) {
            return 10;
        }
        if (in.Start() == 0 || in.HasDevice()) {
            return 11;
        }
        CWaveOut out(2, 44100, 16, PortAudioWaveBackend());
        if (out.OpenResult() == 0) {
            return 12;
        }
        const std::vector<char> block(2048, 1);
        for (int i = 0; i < 100; ++i) {
            if (out.Write(block.data(), 2048) != 0) {
                return 13;
            }
        }
        return 0;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ReadFileBytes(szStderr), "");
}

TEST_F(PortAudioTest, ARealTimeDeviceIsPacedInBothDirections) {
    if (!CPulseServer::IsInstalled()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    CPulseServer server(m_dir.Path());
    if (!server.IsReady()) {
        GTEST_SKIP() << "the PulseAudio server did not start here";
    }
    WriteFileBytes(m_szConfig, server.AlsaConfig());
    const int r = RunInChild(m_szConfig, [&] {
        // Read and written at the device's pace even on a busy machine: a starved reader would
        // take a backlog at once and look faster than real time.
        RunInRealTime();
        using Clock = std::chrono::steady_clock;
        {
            CWaveOut out(2, 44100, 16, PortAudioWaveBackend());
            if (out.OpenResult() != 0) {
                return 10;
            }
            const std::vector<char> block(2048, 1);
            const auto tStart = Clock::now();
            for (int i = 0; i < 86; ++i) {  // 1 s of audio
                if (!WaitFor([&] { return out.Queued() <= CWaveOut::QUEUE_LIMIT; })) {
                    return 11;
                }
                out.Write(block.data(), 2048);
            }
            if (!WaitFor([&] { return out.Queued() == 0; })) {
                return 12;
            }
            if (std::chrono::duration<double>(Clock::now() - tStart).count() < 0.8) {
                return 13;  // 1 s of audio cannot be played faster than real time
            }
        }
        CCollectingWaveIn in(PortAudioWaveBackend());
        if (in.Open(1, 22050, 16, 512) != 0 || in.Start() != 0) {
            return 20;
        }
        const auto tStart = Clock::now();
        if (!WaitFor([&] { return in.Size() >= 44100; })) {
            return 21;
        }
        return std::chrono::duration<double>(Clock::now() - tStart).count() < 0.9 ? 22 : 0;
    });
    EXPECT_EQ(r, 0);
}

}  // namespace
