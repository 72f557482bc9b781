// Speech with pauses through CWaveOut and the real PortAudio backend into a private PulseAudio
// server (ALSA's pulse plugin, a null sink), the way the program plays a talker: blocks of
// 2048 bytes at the pace they arrive, then nothing for a second or more. While it plays, the
// server is asked for its playback streams every 50 ms and the sink's monitor is recorded. The
// device must keep one stream from the open to the close (a re-created stream throws away what
// it buffered), report no underflow while speech plays, and the recording must have no silent
// gap inside a talk spurt.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CWaveOut.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "TestSignal.h"
#include "TestWaveBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BLOCK_BYTES = 2048;  // one voice packet: 512 stereo frames, 11.6 ms
constexpr int FRAME_BYTES = 4;
constexpr int RATE = 44100;
constexpr int LEAD_BLOCKS =
    4;  // a talk spurt starts with this much queued, as a playout buffer would
const std::chrono::nanoseconds BLOCK_TIME(1000000000LL * BLOCK_BYTES / FRAME_BYTES / RATE);

struct SSpurt {
    int nBlocks;
    int nPauseMs;  // after the spurt
};
const SSpurt SPURTS[] = {{130, 1500}, {90, 1200}, {110, 300}};

pid_t Spawn(const std::string& szOut, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen(szOut.c_str(), "w", stdout) == nullptr) {
            std::_Exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& s : args) {
            argv.push_back(const_cast<char*>(s.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    return pid;
}

void Touch(const std::string& szPath) {
    WriteFileBytes(szPath, "");
}
bool Exists(const std::string& szPath) {
    return access(szPath.c_str(), F_OK) == 0;
}

uint64_t Periods(const CWaveOut& out) {
    SWavePlayoutStats stats;
    out.PlayoutStats(stats);
    return stats.nPeriods;
}

// The child: plays the spurts and reports, per spurt, the device's underflows and run-dry
// events from its first block until its last frame was played, and the blocks dropped.
int PlaySpeech(const std::string& szDir) {
    RunInRealTime();
    CWaveOut out(2, RATE, 16, PortAudioWaveBackend());
    if (out.OpenResult() != 0) {
        return 10;
    }
    Touch(szDir + "/open");
    // A fresh server takes a moment (about 2 s here) before its first stream starts to move;
    // the program opens its device at start-up, long before anyone speaks.
    const auto tOpen = Clock::now();
    if (!WaitFor([&] { return Periods(out) > 20; })) {
        return 12;
    }
    std::fprintf(stderr, "the device moves after %d ms\n",
                 static_cast<int>((Clock::now() - tOpen) / std::chrono::milliseconds(1)));
    const std::vector<char> speech = Signal(200 * BLOCK_BYTES / 2);
    std::ostringstream report;
    for (const SSpurt& spurt : SPURTS) {
        SWavePlayoutStats before, after;
        out.PlayoutStats(before);
        int nDropped = 0;
        const auto tStart = Clock::now();
        for (int i = 0; i < spurt.nBlocks; ++i) {
            if (i >= LEAD_BLOCKS) {
                std::this_thread::sleep_until(tStart + (i - LEAD_BLOCKS) * BLOCK_TIME);
            }
            const char* p = speech.data() + static_cast<size_t>(i) * BLOCK_BYTES;
            nDropped += out.Write(p, BLOCK_BYTES) == BLOCK_BYTES ? 0 : 1;
        }
        if (!WaitFor([&] { return out.PendingFrames() == 0; })) {
            return 11;
        }
        out.PlayoutStats(after);
        report << (after.nUnderflows - before.nUnderflows) << ' '
               << (after.nRunDry - before.nRunDry) << ' ' << nDropped << '\n';
        std::this_thread::sleep_for(std::chrono::milliseconds(spurt.nPauseMs));
    }
    SWavePlayoutStats all;
    out.PlayoutStats(all);
    report << all.nUnderflows << ' ' << all.nLatencyUs << '\n';
    WriteFileBytes(szDir + "/report.txt", report.str());
    Touch(szDir + "/closing");
    return 0;
}

// Silent runs of at least nMinFrames in the recording, between its first and last sound.
std::vector<int> SilentRuns(const std::string& pcm, int nMinFrames) {
    const std::string silence(FRAME_BYTES, '\0');
    std::vector<int> runs;
    bool bSounded = false;
    int nRun = 0;
    for (size_t i = 0; i + FRAME_BYTES <= pcm.size(); i += FRAME_BYTES) {
        if (pcm.compare(i, FRAME_BYTES, silence) == 0) {
            ++nRun;
            continue;
        }
        if (bSounded && nRun >= nMinFrames) {
            runs.push_back(nRun);
        }
        bSounded = true;
        nRun = 0;
    }
    return runs;
}

TEST(PulsePlayoutTest, SpeechWithPausesKeepsOneStreamAndNeverRunsDry) {
    if (!CPulseServer::IsInstalled()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    CTempDir dir;
    CPulseServer server(dir.Path());
    if (!server.IsReady()) {
        GTEST_SKIP() << "the PulseAudio server did not start here";
    }
    const std::string szConfig = dir.File("asound.conf");
    WriteFileBytes(szConfig, server.AlsaConfig());
    const std::string szMonitor = dir.File("monitor.raw");
    const pid_t pidRec =
        Spawn(szMonitor, {"parec", "-s", server.Address(),
                          std::string("--device=") + CPulseServer::SINK + ".monitor",
                          "--format=s16le", "--rate=44100", "--channels=2"});

    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSA_CONFIG_PATH", szConfig.c_str(), 1);
        std::_Exit(PlaySpeech(dir.Path()));
    }
    // The playback streams the server has while the device is open.
    std::set<std::string> streams;
    int nPolls = 0, nPollsWithout = 0, nPollsFailed = 0, nStatus = -1;
    int nPollsStraddlingClose = 0, nStraddlingWithout = 0;
    const auto tEnd = Clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &nStatus, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now() > tEnd) {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            break;
        }
        if (Exists(dir.File("open")) && !Exists(dir.File("closing"))) {
            std::string szList;
            if (!server.Pactl("list short sink-inputs", szList)) {
                ++nPollsFailed;
                continue;
            }
            std::istringstream lines(szList);
            std::vector<std::string> found;
            for (std::string szLine; std::getline(lines, szLine);) {
                found.push_back(szLine.substr(0, szLine.find('\t')));
            }
            // pactl takes a while to start and connect; the child may have finished and
            // closed its device meanwhile. Such a poll says nothing about the open device.
            if (Exists(dir.File("closing"))) {
                ++nPollsStraddlingClose;
                nStraddlingWithout += found.empty() ? 1 : 0;
                continue;
            }
            streams.insert(found.begin(), found.end());
            ++nPolls;
            nPollsWithout += found.empty() ? 1 : 0;
        }
    }
    kill(pidRec, SIGTERM);
    int nRecStatus = 0;
    waitpid(pidRec, &nRecStatus, 0);

    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        << "child status " << nStatus << "\n"
        << ReadFileBytes(dir.File("pulse.log"));
    std::istringstream report(ReadFileBytes(dir.File("report.txt")));
    for (size_t k = 0; k < std::size(SPURTS); ++k) {
        int nUnderflows = -1, nRunDry = -1, nDropped = -1;
        report >> nUnderflows >> nRunDry >> nDropped;
        std::printf("spurt %zu: %d underflows, %d run-dry, %d dropped\n", k, nUnderflows, nRunDry,
                    nDropped);
        EXPECT_EQ(nUnderflows, 0) << "spurt " << k;
        EXPECT_EQ(nDropped, 0) << "spurt " << k;
        // Running dry once, at the end of the spurt, is the pause beginning.
        EXPECT_LE(nRunDry, 1) << "spurt " << k;
    }
    int nAllUnderflows = -1, nLatencyUs = -1;
    report >> nAllUnderflows >> nLatencyUs;
    std::printf(
        "whole run: %d underflows, latency %d us, %d polls (%d failed; %d ended after the "
        "close began, %d of them without the stream), streams %zu\n",
        nAllUnderflows, nLatencyUs, nPolls, nPollsFailed, nPollsStraddlingClose, nStraddlingWithout,
        streams.size());

    EXPECT_GT(nPolls, 40);
    EXPECT_EQ(nPollsWithout, 0) << "the stream was missing while the device was open";
    EXPECT_EQ(streams.size(), 1u) << "the playback stream was re-created";

    // The sink heard the three spurts with nothing missing inside them: silent runs of 0.4 s
    // and more are the pauses, anything from 1 ms up is a gap.
    const std::vector<int> runs = SilentRuns(ReadFileBytes(szMonitor), RATE / 1000);
    int nPauses = 0;
    std::string szGaps;
    for (int n : runs) {
        if (n >= RATE * 2 / 5) {
            ++nPauses;
        } else {
            szGaps += std::to_string(n) + " ";
        }
    }
    EXPECT_EQ(nPauses, 2);
    EXPECT_EQ(szGaps, "") << "silent gaps (frames) inside speech";
}

}  // namespace
