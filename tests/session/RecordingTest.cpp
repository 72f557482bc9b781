// REC: names, what each codec leaves, the files that hold sound and the notices that name them,
// links swapped in under the names, a full disk (a small tmpfs, and a file size limit where no
// mount is permitted), and writes that stop when REC goes off.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "AdpcmCodec.h"
#include "FakeMainWindow.h"
#include "OpusTestSupport.h"
#include "PacketTypes.h"
#include "Recording.h"
#include "SessionState.h"
#include "SpeechLike.h"
#include "TempDir.h"

namespace {

constexpr const char* REC_NAME = "20261206_030315.mp3";
constexpr const char* OGG_NAME = "20261206_030315.opus";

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

bool WaitFor(const std::function<bool()>& fnDone, int nSeconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Receive(CSessionContext& ctx, int nType, const std::vector<uint8_t>& payload) {
    RecordReceivedVoice(ctx, nType, payload.data(), static_cast<int>(payload.size()));
}

void Write(CSessionContext& ctx, const std::string& sz) {
    Receive(ctx, PKT_VOICE_MP3, std::vector<uint8_t>(sz.begin(), sz.end()));
}

// Speech as a speaker sends it: Opus payloads (48 kHz) or ADPCM blocks (22050 Hz).
std::vector<Payload> OpusSpeech(double dSeconds) {
    return EncodeAll(SpeechLike(OPUS_VOICE_RATE, dSeconds), OPUS_VOICE_RATE);
}

std::vector<Payload> AdpcmSpeech(double dSeconds) {
    const std::vector<int16_t> speech = SpeechLike(22050, dSeconds);
    std::vector<Payload> blocks;
    int16_t nPredictor = 0;
    int nIndex = 0;
    for (size_t n = 0; n + ADPCM_BLOCK_SAMPLES <= speech.size(); n += ADPCM_BLOCK_SAMPLES) {
        Payload block(ADPCM_BLOCK_SIZE, 0);
        AdpcmEncode(block.data(), &speech[n], ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
        blocks.push_back(block);
    }
    return blocks;
}

// Every page of an Ogg file, read from its start, ends exactly at the file's end, and the last
// one carries the end-of-stream mark.
bool OggEndsCleanly(const std::string& szBytes) {
    size_t nAt = 0;
    bool bEnded = false;
    while (nAt < szBytes.size()) {
        if (bEnded || szBytes.size() - nAt < 27 || szBytes.compare(nAt, 4, "OggS") != 0) {
            return false;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(szBytes.data() + nAt);
        const size_t nSegments = p[26];
        if (szBytes.size() - nAt < 27 + nSegments) {
            return false;
        }
        size_t nBody = 0;
        for (size_t i = 0; i < nSegments; ++i) {
            nBody += p[27 + i];
        }
        bEnded = (p[5] & 0x04) != 0;
        nAt += 27 + nSegments + nBody;
    }
    return bEnded && nAt == szBytes.size();
}

// 48 kHz samples in an Ogg Opus file as libopusfile reads it, -1 when it does not open.
long long OggSamples(const std::string& szPath) {
    int nError = 0;
    OggOpusFile* pFile = op_open_file(szPath.c_str(), &nError);
    if (pFile == nullptr) {
        return -1;
    }
    long long nTotal = 0;
    opus_int16 anBuffer[5760];
    for (int nRound = 0; nRound < 100000; ++nRound) {
        const int n = op_read(pFile, anBuffer, 5760, nullptr);
        if (n <= 0) {
            nTotal = n < 0 ? -1 : nTotal;
            break;
        }
        nTotal += n;
    }
    op_free(pFile);
    return nTotal;
}

std::set<std::string> FilesIn(const std::string& szDir) {
    std::set<std::string> names;
    if (DIR* pDir = opendir(szDir.c_str())) {
        while (const dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] != '.') {
                names.insert(pEntry->d_name);
            }
        }
        closedir(pDir);
    }
    return names;
}

std::set<std::string> Words(const std::string& sz) {
    std::istringstream in(sz);
    std::set<std::string> words;
    for (std::string szWord; in >> szWord;) {
        words.insert(szWord);
    }
    return words;
}

using NoticeList = std::vector<std::pair<ENotice, std::string>>;
using PostList = std::vector<std::pair<ESessionSwitch, bool>>;
const PostList REC_DOWN_UP = {{ESessionSwitch::Rec, true}, {ESessionSwitch::Rec, false}};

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
    EXPECT_EQ(m_wnd.ButtonPosts(), REC_DOWN_UP);
    EXPECT_EQ(FilesIn(m_cwd.Path()), std::set<std::string>{REC_NAME}) << "no empty .opus left";
}

// Whatever is heard is recorded: MP3 as it came, Opus and ADPCM decoded into one Ogg Opus file;
// a file that got nothing is removed, and the notices name exactly the files that hold sound.
TEST_F(RecordingTest, EachCodecLeavesOneFileWithSoundAndTheNoticeNamesIt) {
    const struct {
        const char* szName;
        bool bMp3, bOpus, bAdpcm;
        std::set<std::string> files;
    } aCases[] = {
        {"nothing", false, false, false, {}},
        {"adpcm", false, false, true, {OGG_NAME}},
        {"mp3", true, false, false, {REC_NAME}},
        {"opus", false, true, false, {OGG_NAME}},
        {"opus_then_adpcm", false, true, true, {OGG_NAME}},
        {"mp3_and_adpcm", true, false, true, {REC_NAME, OGG_NAME}},
    };
    const std::vector<Payload> opus = OpusSpeech(1.0);
    const std::vector<Payload> adpcm = AdpcmSpeech(1.0);
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        CFakeMainWindow wnd;
        ToggleRecording(m_ctx);
        Receive(m_ctx, PKT_HELLO, Payload(40, 1));  // not voice: never recorded
        for (int i = 0; c.bMp3 && i < 10; ++i) {
            Write(m_ctx, "mp3 frame ");
        }
        for (const Payload& p : c.bOpus ? opus : std::vector<Payload>{}) {
            Receive(m_ctx, PKT_VOICE_OPUS, p);
        }
        for (const Payload& p : c.bAdpcm ? adpcm : std::vector<Payload>{}) {
            Receive(m_ctx, PKT_VOICE_ADPCM, p);
        }
        ToggleRecording(m_ctx);
        EXPECT_EQ(FilesIn(m_cwd.Path()), c.files);
        NoticeList expected;
        for (const char* psz : {REC_NAME, OGG_NAME}) {
            if (c.files.count(psz) != 0) {
                expected.emplace_back(ENotice::RecordingSaved, psz);
            }
        }
        EXPECT_EQ(wnd.Notices(), expected);
        if (c.bMp3) {
            EXPECT_EQ(ReadFileBytes(m_cwd.File(REC_NAME)).size(), 100u);
        }
        if (c.files.count(OGG_NAME) != 0) {
            EXPECT_TRUE(OggEndsCleanly(ReadFileBytes(m_cwd.File(OGG_NAME))));
            // A second of speech per codec, give or take the converters' delay.
            const long long nExpected = 48000 * ((c.bOpus ? 1 : 0) + (c.bAdpcm ? 1 : 0));
            EXPECT_NEAR(static_cast<double>(OggSamples(m_cwd.File(OGG_NAME))), nExpected, 2000.0);
        }
        for (const std::string& szName : c.files) {
            unlink(m_cwd.File(szName).c_str());
        }
    }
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

// In a folder everyone may write to, another user plants links under the names REC will take,
// or swaps the files REC created for links: no byte of the recording reaches the link's target.
TEST_F(RecordingTest, NamesSwappedForLinksNeverRedirectAWrite) {
    ASSERT_EQ(chmod(m_cwd.Path().c_str(), 0777), 0);
    CTempDir other;
    const std::string szVictim = other.File("private");
    WriteFileBytes(szVictim, "nobody else's data");
    ASSERT_EQ(chmod(szVictim.c_str(), 0600), 0);
    ASSERT_EQ(symlink(szVictim.c_str(), m_cwd.File(OGG_NAME).c_str()), 0);  // planted before

    ToggleRecording(m_ctx);
    ASSERT_TRUE(m_ctx.m_bRecording.load());
    for (const char* pszName : {REC_NAME, "20261206_030315_2.opus"}) {  // swapped meanwhile
        const std::string szPath = m_cwd.File(pszName);
        ASSERT_EQ(unlink(szPath.c_str()), 0) << pszName;
        ASSERT_EQ(symlink(szVictim.c_str(), szPath.c_str()), 0);
    }
    for (int i = 0; i < 50; ++i) {
        Write(m_ctx, "mp3 frame ");
    }
    for (const Payload& p : OpusSpeech(1.5)) {
        Receive(m_ctx, PKT_VOICE_OPUS, p);
    }
    ToggleRecording(m_ctx);
    EXPECT_EQ(ReadFileBytes(szVictim), "nobody else's data");
    struct stat st {};
    ASSERT_EQ(lstat(m_cwd.File(OGG_NAME).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link is left as it was";
}

// A folder too small for the recording. As root: a tmpfs of 16 KiB mounted in a temp dir; else
// a 16 KiB file size limit on the process, which fails writes the same way (EFBIG for ENOSPC).
class CSmallDisk {
public:
    static constexpr rlim_t LIMIT = 16 * 1024;
    CSmallDisk(const std::string& szDir, bool bTmpfs) : m_szDir(szDir), m_bTmpfs(bTmpfs) {
        if (bTmpfs) {
            m_bReady = mkdir(szDir.c_str(), 0700) == 0 &&
                       mount("tmpfs", szDir.c_str(), "tmpfs", 0, "size=16k") == 0;
            m_nError = errno;
            m_bMounted = m_bReady;
            m_bReady = m_bReady && chdir(szDir.c_str()) == 0;
            return;
        }
        m_bReady = mkdir(szDir.c_str(), 0700) == 0 && chdir(szDir.c_str()) == 0 &&
                   getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit small = m_old;
        small.rlim_cur = LIMIT;
        m_pfnOldXfsz = signal(SIGXFSZ, SIG_IGN);
        m_bReady = m_bReady && setrlimit(RLIMIT_FSIZE, &small) == 0;
        m_bLimited = m_bReady;
    }
    ~CSmallDisk() {
        if (m_bLimited) {
            setrlimit(RLIMIT_FSIZE, &m_old);
            signal(SIGXFSZ, m_pfnOldXfsz);
        }
        if (chdir("..") == 0 && m_bMounted) {
            umount2(m_szDir.c_str(), MNT_DETACH);
        }
    }
    bool Ready() const { return m_bReady; }
    int Error() const { return m_nError; }

private:
    std::string m_szDir;
    bool m_bTmpfs;
    bool m_bReady = false;
    bool m_bMounted = false;
    bool m_bLimited = false;
    int m_nError = 0;
    rlimit m_old{};
    sighandler_t m_pfnOldXfsz = SIG_DFL;
};

struct SDiskFullCase {
    const char* szName;
    int nType;  // the voice that fills the disk
    bool bTmpfs;
};

class RecordingDiskFull : public ::testing::TestWithParam<SDiskFullCase> {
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

// A full disk ends REC at once: the button goes up, one notice says so and names what was kept,
// each kept file holds whole units only (MP3 payloads; Ogg pages with the end marked), and no
// empty or cut file is left.
TEST_P(RecordingDiskFull, EndsRecOnceAndKeepsOnlyWholeFiles) {
    const SDiskFullCase& c = GetParam();
    const std::string szDir = m_cwd.File("small");
    CSmallDisk disk(szDir, c.bTmpfs);
    if (!disk.Ready()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(disk.Error())
                     << "; needs root): the file size limit case covers a full disk";
    }
    const Payload mp3Frame(417, 0x5a);
    const std::vector<Payload> voice =
        c.nType == PKT_VOICE_MP3 ? std::vector<Payload>(200, mp3Frame) : OpusSpeech(20.0);
    ToggleRecording(m_ctx);
    ASSERT_TRUE(m_ctx.m_bRecording.load());
    for (size_t i = 0; i < voice.size() && m_ctx.m_bRecording.load(); ++i) {
        Receive(m_ctx, c.nType, voice[i]);
        WaitFor(
            [&] { return m_ctx.m_Rec.ring.QueuedBytes() < 8192 || !m_ctx.m_bRecording.load(); });
    }
    ASSERT_TRUE(WaitFor([&] { return !m_ctx.m_bRecording.load(); })) << "the disk never filled";
    StopRecording(m_ctx);

    EXPECT_EQ(m_wnd.ButtonPosts(), REC_DOWN_UP);
    const NoticeList notices = m_wnd.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, ENotice::RecordingStopped);
    const std::set<std::string> kept = Words(notices[0].second);
    EXPECT_EQ(FilesIn(szDir), kept) << "only the files named in the notice are left";
    const std::string szExpected = c.nType == PKT_VOICE_MP3 ? REC_NAME : OGG_NAME;
    ASSERT_EQ(kept, std::set<std::string>{szExpected}) << "what came before the disk filled";
    const std::string szBytes = ReadFileBytes(szDir + "/" + szExpected);
    if (c.nType == PKT_VOICE_MP3) {
        EXPECT_GT(szBytes.size(), 0u);
        EXPECT_EQ(szBytes.size() % mp3Frame.size(), 0u) << "a payload was cut";
        EXPECT_EQ(szBytes, std::string(szBytes.size(), '\x5a'));
    } else {
        EXPECT_TRUE(OggEndsCleanly(szBytes));
        EXPECT_GT(OggSamples(szDir + "/" + szExpected), 48000);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingDiskFull,
                         ::testing::Values(SDiskFullCase{"mp3_tmpfs", PKT_VOICE_MP3, true},
                                           SDiskFullCase{"opus_tmpfs", PKT_VOICE_OPUS, true},
                                           SDiskFullCase{"mp3_size_limit", PKT_VOICE_MP3, false},
                                           SDiskFullCase{"opus_size_limit", PKT_VOICE_OPUS, false}),
                         [](const auto& info) { return std::string(info.param.szName); });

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

TEST_F(RecordingTest, OthersMayReadButNotLockForWriting) {
    ToggleRecording(m_ctx);
    Write(m_ctx, "xyz");
    const std::string szPath = m_cwd.File(REC_NAME);
    EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(szPath) == "xyz"; }));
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
    const PostList aPosts = {{ESessionSwitch::Rec, false}};
    EXPECT_EQ(m_wnd.ButtonPosts(), aPosts);
    EXPECT_TRUE(m_wnd.Notices().empty());
}

// The socket thread keeps queuing while REC goes on and off: once off, the file never grows,
// and it holds whole payloads only.
TEST_F(RecordingTest, NothingIsWrittenAfterTheFileIsClosed) {
    std::atomic<bool> bStop{false};
    std::atomic<long> nWrites{0};
    std::thread socket([&] {
        while (!bStop.load()) {
            Write(m_ctx, "data");
            ++nWrites;
            std::this_thread::yield();
        }
    });
    const std::string szPath = m_cwd.File(REC_NAME);
    for (int i = 0; i < 20; ++i) {
        ToggleRecording(m_ctx);
        ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(szPath).size() >= 4; })) << "round " << i;
        ToggleRecording(m_ctx);
        struct stat st {};
        ASSERT_EQ(stat(szPath.c_str(), &st), 0);
        const long nAfterClose = nWrites.load();
        ASSERT_TRUE(WaitFor([&] { return nWrites.load() >= nAfterClose + 100; }));
        struct stat stLater {};
        ASSERT_EQ(stat(szPath.c_str(), &stLater), 0);
        EXPECT_EQ(stLater.st_size, st.st_size) << "round " << i;
        EXPECT_EQ(st.st_size % 4, 0) << "a payload was cut";
        unlink(szPath.c_str());  // the next round records under the same name again
    }
    bStop = true;
    socket.join();
}

}  // namespace
