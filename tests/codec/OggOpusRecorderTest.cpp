// REC in the Opus voice mode: the file written in a temp dir is a valid Ogg Opus stream that
// libopusfile opens, with exactly the duration written and audible content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "COggOpusRecorder.h"
#include "SpeechLike.h"
#include "TempDir.h"

namespace {

TEST(OggOpusRecorder, FileOpensWithTheDurationWritten) {
    CTempDir dir;
    const std::string szPath = dir.File("20261206_030315.opus");
    const std::vector<int16_t> speech = SpeechLike(48000, 2.5);
    const int fd = open(szPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    COggOpusRecorder rec;
    ASSERT_EQ(rec.Open(fd), 0);
    EXPECT_TRUE(rec.IsOpen());
    // Uneven pieces, as decoded payloads with recovered frames arrive: 1, 2 or 3 frames.
    size_t nWritten = 0;
    for (size_t nPiece = 0; nWritten < speech.size(); ++nPiece) {
        const size_t n = std::min<size_t>(960 * (1 + nPiece % 3), speech.size() - nWritten);
        ASSERT_EQ(rec.Write(&speech[nWritten], static_cast<int>(n)), 0);
        nWritten += n;
    }
    EXPECT_TRUE(rec.Close()) << "the file holds sound";
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_EQ(rec.Write(speech.data(), 960), 0) << "closed: nothing written";
    close(fd);

    int nError = 0;
    OggOpusFile* pFile = op_open_file(szPath.c_str(), &nError);
    ASSERT_NE(pFile, nullptr) << "op_open_file error " << nError;
    EXPECT_EQ(op_channel_count(pFile, -1), 1);
    EXPECT_EQ(op_pcm_total(pFile, -1), static_cast<ogg_int64_t>(speech.size()));
    std::vector<int16_t> decoded;
    opus_int16 anBuffer[5760];
    for (int nRound = 0; nRound < 1000; ++nRound) {
        const int n = op_read(pFile, anBuffer, 5760, nullptr);
        if (n <= 0) {
            break;
        }
        decoded.insert(decoded.end(), anBuffer, anBuffer + n);
    }
    op_free(pFile);
    ASSERT_EQ(decoded.size(), speech.size());
    int nLag = 0;
    // libopusfile removes the pre-skip, so the decoded file lines up with what was written.
    EXPECT_GT(BestCorrelation(speech, decoded, 480, nLag), 0.9);
    EXPECT_LT(nLag, 10);
}

// REC on and off with no speech: the stream holds no sound, and the file stays empty for the
// caller to remove.
TEST(OggOpusRecorder, NoSpeechHoldsNoSound) {
    CTempDir dir;
    const std::string szPath = dir.File("20261206_030315.opus");
    const int fd = open(szPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    COggOpusRecorder rec;
    ASSERT_EQ(rec.Open(fd), 0);
    EXPECT_FALSE(rec.Close());
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(fd);
    EXPECT_FALSE(rec.Close()) << "not open";
}

// A write that fails (a descriptor open for reading only) is kept: nothing more goes in, Error
// tells why, and with no whole page of audio the stream holds no sound.
TEST(OggOpusRecorder, FailedWriteIsKeptAndReported) {
    CTempDir dir;
    const std::string szPath = dir.File("20261206_030315.opus");
    WriteFileBytes(szPath, "");
    const int fd = open(szPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<int16_t> speech = SpeechLike(48000, 3.0);
    COggOpusRecorder rec;
    ASSERT_EQ(rec.Open(fd), 0);
    int nResult = 0;
    for (size_t n = 0; n + 960 <= speech.size() && nResult == 0; n += 960) {
        nResult = rec.Write(&speech[n], 960);
    }
    EXPECT_EQ(nResult, -1);
    EXPECT_EQ(rec.Error(), EBADF);
    EXPECT_EQ(rec.Write(speech.data(), 960), -1);
    EXPECT_FALSE(rec.Close());
    close(fd);
}

}  // namespace
