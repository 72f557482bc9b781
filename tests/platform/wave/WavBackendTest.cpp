/*
 * Tests the audio device backends through their public wrappers. The WAV backend reads capture
 * audio from the file named by TALVANE_AUDIO_IN and writes playback to the file named by
 * TALVANE_AUDIO_OUT, and both directions are paced against the steady clock as a sound card would
 * be. Each test writes its input files into a per-fixture temporary directory and sets the
 * variable before opening a device. It then either compares the bytes the device delivered or
 * parses the output file back with ReadWavHeader. The null backend gets the same timing checks,
 * and backend lookup by name is checked at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CWaveIn.h"
#include "CWaveOut.h"
#include "CollectingWaveIn.h"
#include "MessageQueue.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestSignal.h"
#include "TestWaveBackend.h"
#include "WavFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time in seconds from t to now, on the steady clock so clock adjustments cannot skew the
// pacing checks.
double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Builds a complete WAV file image in memory: the header describes wfx and a data chunk of
// data.size() bytes, and the samples follow it unchanged.
std::string WavBytes(const SWaveFormat& wfx, const std::vector<char>& data) {
    uint8_t aHeader[WAV_HEADER_BYTES];
    BuildWavHeader(aHeader, wfx, static_cast<uint32_t>(data.size()));
    return std::string(reinterpret_cast<char*>(aHeader), sizeof aHeader) +
           std::string(data.begin(), data.end());
}

// Each test gets its own temporary directory, reached through m_dir.File().
class WavBackendTest : public ::testing::Test {
protected:
    CTempDir m_dir;
};

TEST_F(WavBackendTest, CaptureDeliversTheInputFileSampleExactlyInRealTime) {
    const std::vector<char> signal = Signal(11025);  // 0.5 s at 22050 Hz mono
    const std::string szIn = m_dir.File("in.wav");
    WriteFileBytes(szIn, WavBytes(MakePcmFormat(1, 22050, 16), signal));
    setenv("TALVANE_AUDIO_IN", szIn.c_str(), 1);

    // One collector serves both rounds, so its buffer keeps growing; each round measures from the
    // size it had before opening.
    CCollectingWaveIn in(WavFileWaveBackend());
    for (int nRound = 0; nRound < 2; ++nRound) {
        SCOPED_TRACE(nRound);  // every open reads the file from its start
        ASSERT_EQ(in.Open(1, 22050, 16, 512), 0);
        const size_t nBefore = in.Size();
        const auto tStart = Clock::now();
        ASSERT_EQ(in.Start(), 0);
        // The time taken to receive the whole signal is taken here, before the trailing silence is
        // awaited, so fElapsed measures only the file's own length.
        ASSERT_TRUE(WaitFor([&] { return in.Size() >= nBefore + signal.size(); }));
        const double fElapsed = SecondsSince(tStart);
        // After the file runs out the device keeps delivering; 2048 more bytes are awaited so the
        // loop below can check that they are zero.
        ASSERT_TRUE(WaitFor([&] { return in.Size() >= nBefore + signal.size() + 2048; }));
        in.Stop();

        const std::vector<char> got = in.Bytes();
        // The signal must appear exactly, starting where this round's data began.
        ASSERT_TRUE(std::equal(signal.begin(), signal.end(), got.begin() + nBefore));
        for (size_t i = nBefore + signal.size(); i < nBefore + signal.size() + 2048; ++i) {
            ASSERT_EQ(got[i], 0) << "silence after the end of the file, at " << i;
        }
        EXPECT_GE(fElapsed, 0.45) << "paced like a device: 0.5 s of audio takes 0.5 s";
    }
}

TEST_F(WavBackendTest, PlaybackWritesOneContinuousTimelineSampleExactly) {
    const std::string szOut = m_dir.File("out.wav");
    setenv("TALVANE_AUDIO_OUT", szOut.c_str(), 1);
    const std::vector<char> signal = Signal(44100);  // 0.25 s of 44100 Hz stereo
    double fElapsed = 0;
    double fOpenSeconds = 0;
    {
        const auto tOpen = Clock::now();
        CWaveOut out(2, 44100, 16, WavFileWaveBackend());
        ASSERT_EQ(out.OpenResult(), 0);
        // Nothing is written for 100 ms, and the device must fill that gap with silence in the
        // file's timeline; the checks at the end depend on this.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // idle: silence
        const auto tStart = Clock::now();
        for (size_t nAt = 0; nAt < signal.size(); nAt += 2048) {
            // Waits until the queue is back within CWaveOut::QUEUE_LIMIT before each write, so a
            // write never runs past the device's queue.
            ASSERT_TRUE(WaitFor([&] { return out.Queued() <= CWaveOut::QUEUE_LIMIT; }));
            // The last chunk may be shorter than 2048 bytes when the signal size is not a multiple
            // of it.
            const int n = static_cast<int>(std::min<size_t>(2048, signal.size() - nAt));
            ASSERT_EQ(out.Write(signal.data() + nAt, n), n);
        }
        // An empty queue means every block has been handed to the device, so the elapsed time
        // covers the whole signal.
        ASSERT_TRUE(WaitFor([&] { return out.Queued() == 0; }));
        fElapsed = SecondsSince(tStart);
        fOpenSeconds = SecondsSince(tOpen);
    }
    EXPECT_GE(fElapsed, 0.22) << "paced like a device: 0.25 s of audio takes 0.25 s";

    const std::string file = ReadFileBytes(szOut);
    FILE* pFile = std::fopen(szOut.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    SWavInput info;
    ASSERT_EQ(ReadWavHeader(pFile, info), WAVE_OK);
    std::fclose(pFile);
    EXPECT_EQ(info.wfx.nChannels, 2);
    EXPECT_EQ(info.wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(info.nDataOffset, WAV_HEADER_BYTES);
    // The data size in the header must equal the bytes that follow it; this can only hold if
    // closing the device rewrote the header with the final length.
    EXPECT_EQ(info.nDataBytes, file.size() - WAV_HEADER_BYTES) << "header finished at close";

    const std::string data = file.substr(WAV_HEADER_BYTES);
    // Finds where the signal starts by searching for its first 64 bytes.
    const size_t nAt = data.find(std::string(signal.begin(), signal.begin() + 64));
    ASSERT_NE(nAt, std::string::npos);
    // Stereo 16-bit frames are 4 bytes, so the signal must start on a frame boundary.
    EXPECT_EQ(nAt % 4, 0u);
    // 44100 × 4 / 20 = 8820 bytes, which is 50 ms at 176400 bytes a second: a loose lower bound
    // for the 100 ms idle gap.
    EXPECT_GE(nAt, 44100u * 4 / 20) << "about 100 ms of silence before the first block";
    // Everything before the signal must be zero bytes.
    EXPECT_EQ(data.find_first_not_of('\0'), nAt);
    // Every sample arrives, in order. On a loaded machine this test may fall behind the
    // device, which then plays silence between blocks as a starved card would: the test
    // signal has no silent frame, so dropping silent frames must give it back exactly.
    std::string played;
    // Walks whole 4-byte frames and keeps only those that are not all zero, removing any silence
    // the device added between late blocks.
    for (size_t i = nAt; i + 4 <= data.size(); i += 4) {
        if (data.compare(i, 4, std::string(4, '\0')) != 0) {
            played.append(data, i, 4);
        }
    }
    EXPECT_EQ(played, std::string(signal.begin(), signal.end()));
    // The timeline runs from the open to the close, however much was played.
    const double fFileSeconds = static_cast<double>(data.size()) / (44100.0 * 4);
    // At least the 0.1 s idle gap plus the 0.25 s signal (0.35 s) must be in the file.
    EXPECT_GT(fFileSeconds, 0.3);
    // The file may be no longer than the device was open, plus 0.1 s for the time spent closing.
    EXPECT_LE(fFileSeconds, fOpenSeconds + 0.1);
}

// A source that hands out a ramp of frames for a while, then nothing.
class CRampSource : public IWavePullSource {
public:
    // Serves nFrames stereo frames in total, across all calls.
    explicit CRampSource(int nFrames) : m_nLeft(nFrames) {}
    // Fills up to nFrames interleaved stereo frames and returns how many it filled. Once the ramp
    // is used up the count drops below the request and finally reaches 0.
    int Pull(int16_t* pOut, int nFrames) override {
        ++m_nCalls;
        int n = 0;
        for (; n < nFrames && m_nLeft > 0; ++n, --m_nLeft) {
            // Both channels get the same value, which runs 1 to 30000 and then starts again, and
            // is never 0. For example, frame 0 gives 1 and frame 30000 gives 1 again. Being
            // non-zero lets the test below tell pulled frames from the device's silence.
            pOut[2 * n] = pOut[2 * n + 1] = static_cast<int16_t>(1 + m_nNext++ % 30000);
        }
        return n;
    }
    // Atomic because the device thread increments it while the test thread reads it.
    std::atomic<int> m_nCalls{0};

private:
    int m_nLeft;
    int m_nNext = 0;
};

// A pull source set on the WAV device fills its timeline in real time, in order, and the device
// lets go of it at once when it is replaced (the owner may then destroy it).
TEST_F(WavBackendTest, PlaybackPullsItsSourceInRealTime) {
    const std::string szOut = m_dir.File("out.wav");
    setenv("TALVANE_AUDIO_OUT", szOut.c_str(), 1);
    constexpr int kFrames = 11025;  // 0.25 s
    {
        CWaveOut out(2, 44100, 16, WavFileWaveBackend());
        auto pSource = std::make_unique<CRampSource>(kFrames);
        ASSERT_EQ(out.SetPullSource(pSource.get()), WAVE_OK);
        const auto tStart = Clock::now();
        // The clock for the step check starts before the first pull, and the test waits until the
        // device has actually begun pulling.
        ASSERT_TRUE(WaitFor([&] { return pSource->m_nCalls.load() > 0; }));
        // 400 ms is longer than the 0.25 s ramp, so the whole source has been pulled by the time
        // it is detached.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto tSet = Clock::now();
        // SetPullSource(nullptr) must return within a step; the source is destroyed right after,
        // so the device must not touch it again.
        ASSERT_EQ(out.SetPullSource(nullptr), WAVE_OK);
        EXPECT_LT(SecondsSince(tSet), 0.1) << "the device let go of the source within a step";
        const int nCalls = pSource->m_nCalls.load();
        pSource.reset();
        // Leaves the device thread running for a moment after the source is gone, before the
        // device is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // More than 100 calls for 0.25 s of audio means the device pulls in small steps rather
        // than a few large ones.
        EXPECT_GT(nCalls, 100) << "pulled in short steps: " << SecondsSince(tStart) << " s";
    }
    const std::string data = ReadFileBytes(szOut).substr(WAV_HEADER_BYTES);
    std::vector<int16_t> played;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        int16_t n = 0;
        // Reads the left channel of each frame with memcpy, because the data inside the string has
        // no guaranteed alignment for int16_t.
        std::memcpy(&n, data.data() + i, 2);
        if (n != 0) {
            played.push_back(n);
        }
    }
    // Silent frames are dropped, so the remaining count must be exactly the ramp length, with
    // nothing lost or repeated.
    ASSERT_EQ(played.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(played[static_cast<size_t>(i)], 1 + i % 30000) << i;
    }
}

TEST_F(WavBackendTest, BadInputFilesAreRefused) {
    const std::vector<char> signal = Signal(100);
    struct SCase {
        const char* szName;
        std::string bytes;
        int nExpected;
    };
    // 30 bytes cuts the header off before the format is complete.
    std::string truncated = WavBytes(MakePcmFormat(1, 22050, 16), signal).substr(0, 30);
    // In the canonical layout the first 36 bytes end after the fmt chunk, so no data chunk
    // follows.
    std::string noData = WavBytes(MakePcmFormat(1, 22050, 16), {}).substr(0, 36);
    std::string hugeChunk = WavBytes(MakePcmFormat(1, 22050, 16), signal);
    // In the canonical layout, bytes 16–19 hold the fmt chunk size, so setting all four to 0xff
    // gives 0xffffffff.
    hugeChunk[16] = '\xff';  // fmt chunk claims 4 GB
    hugeChunk[17] = hugeChunk[18] = hugeChunk[19] = '\xff';
    SWaveFormat zeroBits = MakePcmFormat(1, 22050, 16);  // 0 bits, 0 bytes a block: no samples
    zeroBits.nBitsPerSample = 0;
    zeroBits.nBlockAlign = 0;
    SWaveFormat hugeFrame = MakePcmFormat(1, 22050, 16);  // 65535 channels of 65528 bits
    hugeFrame.nChannels = 65535;
    hugeFrame.nBitsPerSample = 65528;
    // The stereo, 44100 Hz and 8-bit files are well-formed but do not match the mono 22050 Hz
    // 16-bit format the device is opened with, so they must be refused too.
    const SCase aCases[] = {
        {"zerobits.wav", WavBytes(zeroBits, signal), WAVE_ERR_BADFORMAT},
        {"hugeframe.wav", WavBytes(hugeFrame, signal), WAVE_ERR_BADFORMAT},
        {"stereo.wav", WavBytes(MakePcmFormat(2, 22050, 16), signal), WAVE_ERR_BADFORMAT},
        {"rate.wav", WavBytes(MakePcmFormat(1, 44100, 16), signal), WAVE_ERR_BADFORMAT},
        {"8bit.wav", WavBytes(MakePcmFormat(1, 22050, 8), signal), WAVE_ERR_BADFORMAT},
        {"garbage.wav", std::string(100, 'x'), WAVE_ERR_BADFORMAT},
        {"empty.wav", std::string(), WAVE_ERR_BADFORMAT},
        {"truncated.wav", truncated, WAVE_ERR_BADFORMAT},
        {"nodata.wav", noData, WAVE_ERR_BADFORMAT},
        {"hugechunk.wav", hugeChunk, WAVE_ERR_BADFORMAT},
        {"good.wav", WavBytes(MakePcmFormat(1, 22050, 16), signal), WAVE_OK},
    };
    CMessageQueue queue;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.szName);
        const std::string szPath = m_dir.File(c.szName);
        WriteFileBytes(szPath, c.bytes);
        setenv("TALVANE_AUDIO_IN", szPath.c_str(), 1);
        IWaveDevice* pDev = nullptr;
        EXPECT_EQ(WaveOpen(WavFileWaveBackend(), EWaveDir::In, MakePcmFormat(1, 22050, 16), &queue,
                           &pDev),
                  c.nExpected);
        // A device is returned only when the open succeeds.
        EXPECT_EQ(pDev != nullptr, c.nExpected == WAVE_OK);
        WaveClose(pDev);
    }
    // A file that does not exist gives WAVE_ERR_NODEVICE, not WAVE_ERR_BADFORMAT.
    setenv("TALVANE_AUDIO_IN", m_dir.File("missing.wav").c_str(), 1);
    IWaveDevice* pDev = nullptr;
    EXPECT_EQ(
        WaveOpen(WavFileWaveBackend(), EWaveDir::In, MakePcmFormat(1, 22050, 16), &queue, &pDev),
        WAVE_ERR_NODEVICE);
}

TEST_F(WavBackendTest, EachDeviceLogsItsFirstSampleTimeOnce) {
    setenv("TALVANE_AUDIO_OUT", m_dir.File("out.wav").c_str(), 1);
    // TALVANE_AUDIO_IN is removed, and capture must still deliver samples without an input file.
    unsetenv("TALVANE_AUDIO_IN");
    CStdoutCapture capture;
    {
        CWaveOut out(2, 44100, 16, WavFileWaveBackend());
        CCollectingWaveIn in(WavFileWaveBackend());
        ASSERT_EQ(in.Open(1, 22050, 16, 512), 0);
        ASSERT_EQ(in.Start(), 0);
        // Waits for captured samples, so that the input device has reached its first sample before
        // both devices are closed.
        ASSERT_TRUE(WaitFor([&] { return in.Size() >= 1024; }));
    }
    // Each direction prints its first-sample line exactly once per device.
    EXPECT_EQ(capture.CountLines("waveOut first sample at CLOCK_MONOTONIC"), 1);
    EXPECT_EQ(capture.CountLines("waveIn first sample at CLOCK_MONOTONIC"), 1);
}

TEST(NullBackendTest, CaptureIsSilentAndPlaybackIsDiscardedBothInRealTime) {
    CCollectingWaveIn in(NullWaveBackend());
    ASSERT_EQ(in.Open(1, 22050, 16, 512), 0);
    auto tStart = Clock::now();
    ASSERT_EQ(in.Start(), 0);
    // 22050 Hz 16-bit mono is 44100 bytes a second, so 8820 bytes is 0.2 s; 0.18 s allows for
    // timer slack.
    ASSERT_TRUE(WaitFor([&] { return in.Size() >= 8820; }));  // 0.2 s
    EXPECT_GE(SecondsSince(tStart), 0.18);
    in.Stop();
    for (char b : in.Bytes()) {
        ASSERT_EQ(b, 0);
    }

    CWaveOut out(2, 44100, 16, NullWaveBackend());
    // 8192 bytes at 176400 bytes a second is about 46 ms, so the five blocks take about 232 ms to
    // drain.
    const std::vector<char> block(8192, 5);  // 46 ms each
    tStart = Clock::now();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(out.Write(block.data(), 8192), 8192);
    }
    ASSERT_TRUE(WaitFor([&] { return out.Queued() == 0; }));
    EXPECT_GE(SecondsSince(tStart), 0.2);
}

// The null device's thread sleeps while it has nothing to play; a source plugged in then must
// wake it (it once slept on, and everything written afterwards waited for ever).
TEST(NullBackendTest, ASourcePluggedIntoAnIdleDeviceIsPulled) {
    CMessageQueue queue;
    IWaveDevice* pDevice = nullptr;
    ASSERT_EQ(NullWaveBackend().Open(EWaveDir::Out, MakePcmFormat(2, 44100, 16), &queue, &pDevice),
              WAVE_OK);
    // The device thread gets time to go idle, so the source is plugged into a sleeping device.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the device thread go idle
    // 441 frames is 10 ms at 44100 Hz.
    CRampSource source(441);
    ASSERT_EQ(WaveSetPullSource(pDevice, &source), WAVE_OK);
    EXPECT_TRUE(WaitFor([&] { return source.m_nCalls.load() > 0; }));
    // The source lives on the stack, so it is detached before the device is closed and before the
    // source goes out of scope.
    ASSERT_EQ(WaveSetPullSource(pDevice, nullptr), WAVE_OK);
    WaveClose(pDevice);
}

TEST(WaveBackendSelection, NamesPickTheirBackends) {
    EXPECT_EQ(WaveBackendByName("null"), &NullWaveBackend());
    EXPECT_EQ(WaveBackendByName("wav"), &WavFileWaveBackend());
    EXPECT_EQ(WaveBackendByName("portaudio"), &PortAudioWaveBackend());
    // Unknown names and a null name both give nullptr.
    EXPECT_EQ(WaveBackendByName("alsa"), nullptr);
    EXPECT_EQ(WaveBackendByName(nullptr), nullptr);
    // TALVANE_AUDIO names the backend that DefaultWaveBackend() returns.
    setenv("TALVANE_AUDIO", "wav", 1);
    EXPECT_STREQ(DefaultWaveBackend().Name(), "wav");
}

}  // namespace
