#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeMainWindow.h"
#include "PacketTypes.h"
#include "Recording.h"
#include "SessionState.h"
#include "TempDir.h"

namespace {

constexpr const char* REC_NAME = "20261206_030315.mp3";

std::tm FixedClock() {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 6;
    tm.tm_hour = 3;
    tm.tm_min = 3;
    tm.tm_sec = 15;
    return tm;
}

void Write(CSessionContext& ctx, const std::string& sz) {
    WriteRecording(ctx, reinterpret_cast<const uint8_t*>(sz.data()), static_cast<int>(sz.size()));
}

// The lock type another process would get for a whole-file lock of nType, F_UNLCK if granted.
short ConflictingLock(const std::string& szPath, short nType) {
    const int fd = open(szPath.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &lock), 0);
    close(fd);
    return lock.l_type;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override { SetRecordingClock(FixedClock); }
    void TearDown() override {
        StopRecording(m_ctx);
        SetRecordingClock(nullptr);
    }
    CSessionContext m_ctx;
    CTempCwd m_cwd;
    CFakeMainWindow m_wnd;
};

TEST_F(RecordingTest, RecordsPayloadsToAFileNamedAfterTheLocalTime) {
    ToggleRecording(m_ctx);
    EXPECT_TRUE(m_ctx.m_bRecording.load());
    Write(m_ctx, "ab");
    Write(m_ctx, "cde");
    ToggleRecording(m_ctx);
    EXPECT_FALSE(m_ctx.m_bRecording.load());
    EXPECT_EQ(ReadFileBytes(m_cwd.File(REC_NAME)), "abcde");
    const std::vector<std::pair<int, bool>> aPosts = {{IDC_REC, true}, {IDC_REC, false}};
    EXPECT_EQ(m_wnd.ButtonPosts(), aPosts);
}

TEST_F(RecordingTest, ClosingTheFileGivesOneNoticeWithItsName) {
    ToggleRecording(m_ctx, true);  // nothing open: nothing saved
    EXPECT_TRUE(m_wnd.Notices().empty());
    ToggleRecording(m_ctx);
    EXPECT_TRUE(m_wnd.Notices().empty());
    ToggleRecording(m_ctx);
    StopRecording(m_ctx);
    const std::vector<std::pair<ENotice, std::string>> aNotices = {
        {ENotice::RecordingSaved, REC_NAME}};
    EXPECT_EQ(m_wnd.Notices(), aNotices);
}

TEST(RecordingFileNameTest, ZeroPaddedFields) {
    const struct {
        int nYear, nMon, nDay, nHour, nMin, nSec;
        const char* szName;
    } aCases[] = {{2026, 12, 6, 3, 3, 15, "20261206_030315.mp3"},
                  {2000, 1, 1, 0, 0, 0, "20000101_000000.mp3"},
                  {1999, 12, 31, 23, 59, 59, "19991231_235959.mp3"}};
    for (const auto& c : aCases) {
        std::tm tm{};
        tm.tm_year = c.nYear - 1900;
        tm.tm_mon = c.nMon - 1;
        tm.tm_mday = c.nDay;
        tm.tm_hour = c.nHour;
        tm.tm_min = c.nMin;
        tm.tm_sec = c.nSec;
        EXPECT_EQ(RecordingFileName(tm), c.szName);
    }
}

// Opus recordings are named like the MP3 ones; a taken name gets the same numbered suffix.
TEST(RecordingFileNameTest, OpusAndNumberedNames) {
    const std::tm tm = FixedClock();
    EXPECT_EQ(OpusRecordingFileName(tm, 1), "20261206_030315.opus");
    EXPECT_EQ(OpusRecordingFileName(tm, 3), "20261206_030315_3.opus");
    EXPECT_EQ(NumberedRecordingName("20261206_030315.mp3", 2), "20261206_030315_2.mp3");
    EXPECT_EQ(NumberedRecordingName("20261206_030315.mp3", 1), "20261206_030315.mp3");
}

TEST_F(RecordingTest, SecondStartInTheSameSecondGetsASuffix) {
    ToggleRecording(m_ctx);
    Write(m_ctx, "the first recording");
    ToggleRecording(m_ctx);
    ToggleRecording(m_ctx);
    Write(m_ctx, "2nd");
    ToggleRecording(m_ctx);
    ToggleRecording(m_ctx);
    Write(m_ctx, "3rd");
    ToggleRecording(m_ctx);
    EXPECT_EQ(ReadFileBytes(m_cwd.File(REC_NAME)), "the first recording");
    EXPECT_EQ(ReadFileBytes(m_cwd.File("20261206_030315_2.mp3")), "2nd");
    EXPECT_EQ(ReadFileBytes(m_cwd.File("20261206_030315_3.mp3")), "3rd");
}

// A failed write (here every write to the file fails as on a full disk) ends the recording once.
TEST_F(RecordingTest, FailedWriteEndsTheRecordingAndTellsTheUserOnce) {
    ToggleRecording(m_ctx);
    Write(m_ctx, "kept");
    const int fdFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fdFull, 0);
    ASSERT_GE(dup2(fdFull, m_ctx.m_Rec.hRecFile), 0);
    close(fdFull);
    Write(m_ctx, "lost");
    Write(m_ctx, "lost too");
    EXPECT_FALSE(m_ctx.m_bRecording.load());
    EXPECT_EQ(m_ctx.m_Rec.hRecFile, -1);
    const std::vector<std::pair<int, bool>> aPosts = {{IDC_REC, true}, {IDC_REC, false}};
    EXPECT_EQ(m_wnd.ButtonPosts(), aPosts);
    ASSERT_EQ(m_wnd.Messages().size(), 1u);
    EXPECT_EQ(ReadFileBytes(m_cwd.File(REC_NAME)), "kept");
}

TEST_F(RecordingTest, OnlyReceivedMp3IsRecorded) {
    const std::vector<uint8_t> abVoice(132, 0x55);
    ToggleRecording(m_ctx);
    RecordReceivedVoice(m_ctx, PKT_VOICE_ADPCM, abVoice.data(), static_cast<int>(abVoice.size()));
    RecordReceivedVoice(m_ctx, PKT_HELLO, abVoice.data(), static_cast<int>(abVoice.size()));
    RecordReceivedVoice(m_ctx, PKT_VOICE_MP3, abVoice.data(), 7);
    RecordReceivedVoice(m_ctx, PKT_VOICE_MP3, abVoice.data(), -5);
    ToggleRecording(m_ctx);
    Write(m_ctx, "after the end");
    EXPECT_EQ(ReadFileBytes(m_cwd.File(REC_NAME)), std::string(7, '\x55'));
}

TEST_F(RecordingTest, FileThatCannotBeCreatedLeavesRecOff) {
    // Every name this second could get is taken by a folder.
    ASSERT_EQ(mkdir(m_cwd.File(REC_NAME).c_str(), 0700), 0);
    for (int n = 2; n <= 99; ++n) {
        const std::string szName = "20261206_030315_" + std::to_string(n) + ".mp3";
        ASSERT_EQ(mkdir(m_cwd.File(szName).c_str(), 0700), 0);
    }
    ToggleRecording(m_ctx);
    EXPECT_FALSE(m_ctx.m_bRecording.load());
    EXPECT_TRUE(m_wnd.ButtonPosts().empty());
    EXPECT_TRUE(m_wnd.Messages().empty());
}

TEST_F(RecordingTest, OthersMayReadButNotLockForWriting) {
    ToggleRecording(m_ctx);
    Write(m_ctx, "xyz");
    const std::string szPath = m_cwd.File(REC_NAME);
    EXPECT_EQ(ReadFileBytes(szPath), "xyz");
    EXPECT_EQ(ConflictingLock(szPath, F_RDLCK), F_UNLCK);
    EXPECT_NE(ConflictingLock(szPath, F_WRLCK), F_UNLCK);
    ToggleRecording(m_ctx);
    EXPECT_EQ(ConflictingLock(szPath, F_WRLCK), F_UNLCK);
}

TEST_F(RecordingTest, FileLockedByAnotherWriterIsNotTruncated) {
    const std::string szPath = m_cwd.File(REC_NAME);
    WriteFileBytes(szPath, "someone else's");
    const int fd = open(szPath.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    ToggleRecording(m_ctx);
    Write(m_ctx, "mine");
    ToggleRecording(m_ctx);
    close(fd);
    EXPECT_EQ(ReadFileBytes(szPath), "someone else's");
    EXPECT_EQ(ReadFileBytes(m_cwd.File("20261206_030315_2.mp3")), "mine");
}

TEST_F(RecordingTest, ForceOffWhenOffOnlyPostsTheButtonUp) {
    ToggleRecording(m_ctx, true);
    EXPECT_FALSE(m_ctx.m_bRecording.load());
    const std::vector<std::pair<int, bool>> aPosts = {{IDC_REC, false}};
    EXPECT_EQ(m_wnd.ButtonPosts(), aPosts);
}

// The socket thread keeps writing while REC goes on and off: once off, the file never grows.
TEST_F(RecordingTest, NothingIsWrittenAfterTheFileIsClosed) {
    std::atomic<bool> bStop{false};
    std::atomic<long> nWrites{0};
    std::thread writer([&] {
        while (!bStop.load()) {
            Write(m_ctx, "data");
            ++nWrites;
        }
    });
    const std::string szPath = m_cwd.File(REC_NAME);
    for (int i = 0; i < 20; ++i) {
        ToggleRecording(m_ctx);
        ToggleRecording(m_ctx);
        struct stat st {};
        ASSERT_EQ(stat(szPath.c_str(), &st), 0);
        const long nAfterClose = nWrites.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (nWrites.load() < nAfterClose + 100 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        struct stat stLater {};
        ASSERT_EQ(stat(szPath.c_str(), &stLater), 0);
        EXPECT_EQ(stLater.st_size, st.st_size) << "round " << i;
        EXPECT_EQ(st.st_size % 4, 0) << "a payload was cut";
        unlink(szPath.c_str());  // the next round records under the same name again
    }
    bStop = true;
    writer.join();
}

}  // namespace
