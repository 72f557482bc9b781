#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CIniFile.h"
#include "Cp932.h"
#include "IniText.h"
#include "TempDir.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { m_ini.Init("talvane.ini", m_szSection.c_str()); }
    std::string FileText() const { return ReadFileBytes(m_cwd.File("talvane.ini")); }

    CTempCwd m_cwd;
    std::string m_szSection = Utf8ToCp932("たるばね");
    CIniFile m_ini;
};

TEST_F(IniFileTest, PathIsWorkingDirectoryAndName) {
    EXPECT_EQ(std::string(m_ini.GetPath()), m_cwd.File("talvane.ini"));
}

TEST_F(IniFileTest, DefaultsWithoutFile) {
    char szBuf[256];
    EXPECT_EQ(m_ini.ReadInt("RemotePort", 9013), 9013u);
    EXPECT_EQ(static_cast<int>(m_ini.ReadInt("WindowX", -5)), -5);
    EXPECT_EQ(m_ini.ReadString("RemoteHost", szBuf, sizeof szBuf, "localhost"), 9);
    EXPECT_STREQ(szBuf, "localhost");
    EXPECT_EQ(m_ini.ReadString("RemoteHost", szBuf, sizeof szBuf), 0);
    EXPECT_STREQ(szBuf, "");
}

TEST_F(IniFileTest, IntegersRoundTripIncludingNegatives) {
    const int aValues[] = {0, 1, 9013, -1, 16777343, -939524086, 2147483647, -2147483647 - 1};
    for (int nValue : aValues) {
        ASSERT_TRUE(m_ini.WriteInt("RemoteIp", nValue));
        EXPECT_EQ(static_cast<int>(m_ini.ReadInt("RemoteIp", 0)), nValue);
    }
}

TEST_F(IniFileTest, WritesThroughAndKeepsOtherKeysAndSections) {
    WriteFileBytes(m_cwd.File("talvane.ini"), "; kept\n[Other]\nUsername=zed\n\n[" + m_szSection +
                                                  "]\nVolumeSpk=10\n\n[Tail]\nx=1\n");
    ASSERT_TRUE(m_ini.WriteString("Username", "alice"));
    ASSERT_TRUE(m_ini.WriteInt("volumespk", 30));  // keys match without regard to case
    EXPECT_EQ(FileText(), "; kept\n[Other]\nUsername=zed\n\n[" + m_szSection +
                              "]\nvolumespk=30\nUsername=alice\n\n[Tail]\nx=1\n");
    char szBuf[32];
    m_ini.ReadString("USERNAME", szBuf, sizeof szBuf);
    EXPECT_STREQ(szBuf, "alice");
    EXPECT_EQ(m_ini.ReadInt("VolumeSpk", 24), 30u);
}

TEST_F(IniFileTest, ReadsAWindowsEraFile) {
    // CP932 section name, CRLF line ends, spaces around '=' and a quoted value.
    WriteFileBytes(m_cwd.File("talvane.ini"),
                   "[" + m_szSection +
                       "]\r\nRemoteHost = example.org \r\n"
                       "WindowX=-120\r\nUsername=\"\x82\xBD\x82\xE9\"\r\n");
    char szBuf[256];
    m_ini.ReadString("RemoteHost", szBuf, sizeof szBuf);
    EXPECT_STREQ(szBuf, "example.org");
    EXPECT_EQ(static_cast<int>(m_ini.ReadInt("WindowX", 0)), -120);
    m_ini.ReadString("Username", szBuf, sizeof szBuf);
    EXPECT_STREQ(szBuf, "\x82\xBD\x82\xE9");
    ASSERT_TRUE(m_ini.WriteInt("WindowY", 7));
    EXPECT_NE(FileText().find("WindowY=7\r\n"), std::string::npos);  // keeps the file's line ends
}

TEST_F(IniFileTest, SixteenCharacterNameReadsBackWhole) {
    // A 17-byte buffer holds the 16 characters the connection dialog accepts.
    ASSERT_TRUE(m_ini.WriteString("Username", "0123456789abcdef"));
    char szName[17];
    EXPECT_EQ(m_ini.ReadString("Username", szName, sizeof szName, "unnamed"), 16);
    EXPECT_STREQ(szName, "0123456789abcdef");
    char szShort[5];
    EXPECT_EQ(m_ini.ReadString("Username", szShort, sizeof szShort), 4);
    EXPECT_STREQ(szShort, "0123");
}

TEST_F(IniFileTest, RefusesLineBreaksInValuesAndLeavesTheFileAlone) {
    ASSERT_TRUE(m_ini.WriteString("RemoteHost", "a"));
    EXPECT_FALSE(m_ini.WriteString("RemoteHost", "b\n[Evil]"));
    EXPECT_EQ(FileText(), "[" + m_szSection + "]\nRemoteHost=a\n");
}

TEST_F(IniFileTest, FailedWriteChangesNothing) {
    CIniFile ini;
    ini.Init("no-such-dir/talvane.ini", "s");
    EXPECT_FALSE(ini.WriteInt("a", 1));
    EXPECT_EQ(ini.ReadInt("a", 42), 42u);
}

mode_t ModeOf(const std::string& szPath) {
    struct stat st {};
    return stat(szPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The file that holds the passphrase is the owner's alone from the write that puts it there,
// whatever the umask; other settings files keep what the umask gives.
TEST_F(IniFileTest, FileWithPassphraseIsPrivateUnderAnyUmask) {
    const mode_t nOld = umask(0);
    m_ini.KeepPrivate("Passphrase");
    EXPECT_TRUE(m_ini.WriteInt("WindowX", 1));
    EXPECT_EQ(ModeOf(m_ini.GetPath()), 0666u) << "a file without a passphrase follows the umask";
    EXPECT_TRUE(m_ini.WriteString("Passphrase", "\"\""));
    EXPECT_EQ(ModeOf(m_ini.GetPath()), 0666u) << "an empty passphrase is no secret";
    EXPECT_TRUE(m_ini.WriteString("Passphrase", "\"open sesame\""));
    EXPECT_EQ(ModeOf(m_ini.GetPath()), 0600u);
    EXPECT_TRUE(m_ini.WriteInt("WindowY", 2));
    EXPECT_EQ(ModeOf(m_ini.GetPath()), 0600u);
    umask(nOld);
}

TEST_F(IniFileTest, NewFileFollowsUmask077) {
    const mode_t nOld = umask(077);
    EXPECT_TRUE(m_ini.WriteInt("WindowX", 1));
    umask(nOld);
    EXPECT_EQ(ModeOf(m_ini.GetPath()), 0600u);
}

// A file left readable by others (written by an earlier version) is tightened at start.
TEST_F(IniFileTest, ReadableFileHoldingPassphraseIsTightened) {
    WriteFileBytes(m_cwd.File("talvane.ini"), "[" + m_szSection + "]\nPassphrase=\"pw\"\n");
    ASSERT_EQ(chmod(m_cwd.File("talvane.ini").c_str(), 0644), 0);
    EXPECT_TRUE(m_ini.KeepPrivate("Passphrase"));
    EXPECT_EQ(ModeOf(m_cwd.File("talvane.ini")), 0600u);

    CTempCwd other;
    WriteFileBytes(other.File("talvane.ini"), "[" + m_szSection + "]\nPassphrase=\"\"\n");
    ASSERT_EQ(chmod(other.File("talvane.ini").c_str(), 0644), 0);
    CIniFile ini;
    ini.Init("talvane.ini", m_szSection.c_str());
    EXPECT_TRUE(ini.KeepPrivate("Passphrase"));
    EXPECT_EQ(ModeOf(other.File("talvane.ini")), 0644u);
}

TEST(IniText, CaseFoldingSkipsCp932TrailBytes) {
    // 0x83 0x41 and 0x83 0x61 are two different katakana, not the same letter in two cases.
    EXPECT_FALSE(IniNamesEqual("\x83\x41", "\x83\x61"));
    EXPECT_TRUE(IniNamesEqual("RemoteHost", "REMOTEHOST"));
    EXPECT_FALSE(IniNamesEqual("Remote", "RemoteHost"));
}

TEST(IniText, ParsesIntegersAsTheReaderDoes) {
    const std::pair<const char*, int> aCases[] = {{"42", 42},        {"  -7", -7}, {"+3", 3},
                                                  {"12abc", 12},     {"abc", 0},   {"", 0},
                                                  {"4294967295", -1}};
    for (const auto& [pszText, nValue] : aCases) {
        EXPECT_EQ(ParseIniInt(pszText), nValue) << pszText;
    }
}

TEST(IniText, AddsSectionToAFileWithoutFinalLineEnd) {
    EXPECT_EQ(IniReplace("[a]\nx=1", "b", "k", "v"), "[a]\nx=1\n[b]\nk=v\n");
    EXPECT_EQ(IniReplace("[a]\nx=1", "a", "k", "v"), "[a]\nx=1\nk=v\n");
    EXPECT_EQ(IniLookup("[a]\n;k=1\nk=2\n", "A", "K").value_or(""), "2");
}

// Faults of the settings file against what stays on disk. Every case is built so that it also
// holds when the tests run as root, whom permission bits do not stop.
std::vector<std::string> g_aReported;
void RecordFailure(const std::string& szReason) {
    g_aReported.push_back(szReason);
}

struct SFaultCase {
    const char* pszName;
    std::function<void(const CTempCwd&)> setUp;
    bool bWritten;  // the write succeeds
    std::function<void(const CTempCwd&)> checkAfter;
};

std::string Section() {
    return Utf8ToCp932("たるばね");
}

TEST(IniFileFaults, WhatIsKeptOnDisk) {
    const std::string szSettings =
        std::string("[") + Section() + "]\nSecureCode=1234\nUsername=keep\n";
    const std::string szHuge =
        std::string("[") + Section() + "]\n" + std::string(INI_FILE_MAX_BYTES, ';') + "\n";
    const std::string szGarbage("\x00\xff\x81\n=\x1b[\x01\x02\x00", 11);
    const SFaultCase aCases[] = {
        {"folder named like the file",
         [](const CTempCwd& cwd) { ASSERT_EQ(mkdir(cwd.File("talvane.ini").c_str(), 0755), 0); },
         false,
         [](const CTempCwd& cwd) {
             struct stat st {};
             ASSERT_EQ(stat(cwd.File("talvane.ini").c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
         }},
        {"FIFO named like the file (reading never blocks)",
         [](const CTempCwd& cwd) { ASSERT_EQ(mkfifo(cwd.File("talvane.ini").c_str(), 0644), 0); },
         false,
         [](const CTempCwd& cwd) {
             struct stat st {};
             ASSERT_EQ(lstat(cwd.File("talvane.ini").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"read-only file",
         [&](const CTempCwd& cwd) {
             WriteFileBytes(cwd.File("talvane.ini"), szSettings);
             ASSERT_EQ(chmod(cwd.File("talvane.ini").c_str(), 0444), 0);
         },
         false,
         [&](const CTempCwd& cwd) {
             EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")), szSettings);
         }},
        {"symlink to the real file",
         [&](const CTempCwd& cwd) {
             WriteFileBytes(cwd.File("real.ini"), szSettings);
             ASSERT_EQ(symlink("real.ini", cwd.File("talvane.ini").c_str()), 0);
         },
         true,
         [&](const CTempCwd& cwd) {
             struct stat st {};
             ASSERT_EQ(lstat(cwd.File("talvane.ini").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(ReadFileBytes(cwd.File("real.ini")),
                       std::string("[") + Section() +
                           "]\nSecureCode=1234\nUsername=keep\nWindowX=7\nWindowY=8\n");
         }},
        {"huge file", [&](const CTempCwd& cwd) { WriteFileBytes(cwd.File("talvane.ini"), szHuge); },
         false,
         [&](const CTempCwd& cwd) { EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")), szHuge); }},
        {"garbage is kept byte for byte",
         [&](const CTempCwd& cwd) { WriteFileBytes(cwd.File("talvane.ini"), szGarbage); }, true,
         [&](const CTempCwd& cwd) {
             EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")),
                       szGarbage + "\n[" + Section() + "]\nWindowX=7\nWindowY=8\n");
         }},
    };
    for (const SFaultCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CTempCwd cwd;
        c.setUp(cwd);
        CIniFile ini;
        ini.Init("talvane.ini", Section().c_str());
        g_aReported.clear();
        ini.SetFailureHandler(RecordFailure);
        EXPECT_EQ(ini.CheckSavable().empty(), c.bWritten) << ini.CheckSavable();
        EXPECT_EQ(ini.WriteInt("WindowX", 7).Ok(), c.bWritten);
        EXPECT_EQ(ini.WriteInt("WindowY", 8).Ok(), c.bWritten);
        EXPECT_EQ(g_aReported.size(), c.bWritten ? 0u : 1u);  // told once, however many writes
        c.checkAfter(cwd);
        if (!c.bWritten) {
            EXPECT_EQ(ini.ReadInt("WindowX", -1), static_cast<uint32_t>(-1));
        }
        chmod(cwd.File("talvane.ini").c_str(), 0644);
    }
}

// A save that would make the file larger than the reader takes, or a value longer than any the
// program stores, is refused: the file on disk stays one the next start can read.
TEST(IniFileFaults, SaveNeverOutgrowsWhatIsRead) {
    const std::string szHead = std::string("[") + Section() + "]\nSecureCode=1234\n";
    std::string szNearFull = szHead;
    szNearFull.append(1, ';');
    szNearFull.append(INI_FILE_MAX_BYTES - szHead.size() - 6, 'x');
    szNearFull.append(1, '\n');
    ASSERT_LE(szNearFull.size(), INI_FILE_MAX_BYTES);
    CTempCwd cwd;
    WriteFileBytes(cwd.File("talvane.ini"), szNearFull);
    CIniFile ini;
    ini.Init("talvane.ini", Section().c_str());
    g_aReported.clear();
    ini.SetFailureHandler(RecordFailure);
    EXPECT_EQ(ini.ReadInt("SecureCode", 0), 1234u);
    EXPECT_FALSE(ini.WriteInt("WindowX", 1234567));
    EXPECT_FALSE(ini.WriteString("Username", std::string(INI_VALUE_MAX_BYTES + 1, 'n').c_str()));
    EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")), szNearFull);
    EXPECT_EQ(ini.ReadInt("SecureCode", 0), 1234u) << "the file must stay readable";
    EXPECT_EQ(g_aReported.size(), 1u);
    EXPECT_TRUE(ini.WriteInt("SecureCode", 5)) << "a write that fits still goes through";
    EXPECT_EQ(ini.ReadInt("SecureCode", 0), 5u);
}

// A folder that takes no new file: the file cannot be replaced, nothing is lost and it is said.
// /proc refuses new files even to root; elsewhere a folder without write permission does.
TEST(IniFileFaults, UnwritableFolderIsReported) {
    CTempCwd cwd;
    CIniFile ini;
    ini.Init("../../../../../../../../../proc/talvane.ini", "s");
    g_aReported.clear();
    ini.SetFailureHandler(RecordFailure);
    EXPECT_FALSE(ini.ReportUnsavable());
    EXPECT_FALSE(ini.WriteInt("a", 1));
    EXPECT_EQ(g_aReported.size(), 1u);
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir(cwd.File("ro").c_str(), 0755), 0);
        WriteFileBytes(cwd.File("ro/talvane.ini"), "[s]\na=5\n");
        ASSERT_EQ(chmod(cwd.File("ro").c_str(), 0555), 0);
        CIniFile ro;
        ro.Init("ro/talvane.ini", "s");
        EXPECT_FALSE(ro.WriteInt("a", 1));
        EXPECT_EQ(ro.ReadInt("a", 0), 5u);
        chmod(cwd.File("ro").c_str(), 0755);
    }
}

// A file in UTF-8 (what Linux editors write) is read as UTF-8 and written back in UTF-8; a CP932
// file stays CP932; a byte-order mark stays in front.
TEST(IniFileEncoding, FileKeepsItsEncoding) {
    const std::string szNameCp932 = Utf8ToCp932("たろう");
    struct SCase {
        const char* pszName;
        std::string szBefore;
        std::string szAfter;
    };
    const SCase aCases[] = {
        {"UTF-8", "[たるばね]\nUsername=たろう\n", "[たるばね]\nUsername=はなこ\nWindowX=3\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[たるばね]\r\nUsername=たろう\r\n",
         "\xEF\xBB\xBF[たるばね]\r\nUsername=はなこ\r\nWindowX=3\r\n"},
        {"CP932", Utf8ToCp932("[たるばね]\nUsername=たろう\n"),
         Utf8ToCp932("[たるばね]\nUsername=はなこ\nWindowX=3\n")},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CTempCwd cwd;
        WriteFileBytes(cwd.File("talvane.ini"), c.szBefore);
        CIniFile ini;
        ini.Init("talvane.ini", Section().c_str());
        char szName[32];
        ini.ReadString("Username", szName, sizeof szName);
        EXPECT_EQ(std::string(szName), szNameCp932);  // the caller always gets CP932
        ASSERT_TRUE(ini.WriteString("Username", Utf8ToCp932("はなこ").c_str()));
        ASSERT_TRUE(ini.WriteInt("WindowX", 3));
        EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")), c.szAfter);
    }
}

// A text is handed over as UTF-8 whatever the file's encoding, and written only where the file
// gives it back unchanged at the next read: in a CP932 (or new) file a character CP932 lacks is
// refused. "ﾃｩ" is C3 A9 in CP932, UTF-8 for "é": the section's name keeps the file CP932. A
// refused text leaves the file as it was.
TEST(IniFileEncoding, TextsAreUtf8WhateverTheFileEncoding) {
    const std::string szUtf8File = "[たるばね]\nUsername=たろう\n";
    const std::string szCp932File = Utf8ToCp932(szUtf8File);
    struct SCase {
        const char* pszName;
        std::string szFile;  // empty: no file
        const char* pszText;
        bool bHeld;
    };
    const SCase aCases[] = {
        {"CP932, kana and spaces", szCp932File, " ひみつの 合言葉 ", true},
        {"UTF-8, kana and spaces", szUtf8File, " ひみつの 合言葉 ", true},
        {"new file, kana", "", "ひみつ", true},
        {"CP932, accent", szCp932File, "café", false},
        {"CP932, emoji", szCp932File, "key 🔑", false},
        {"new file, emoji", "", "🔑", false},
        {"ASCII-only file, emoji", "[other]\nWindowX=1\n", "🔑", false},
        {"UTF-8, accent and emoji", szUtf8File, "café 🔑", true},
        {"CP932, half-width kana", "[x]\n", "ﾃｩ", true},
        {"CP932, a quote inside", szCp932File, "say \"ひみつ\"", true},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CTempCwd cwd;
        if (!c.szFile.empty()) {
            WriteFileBytes(cwd.File("talvane.ini"), c.szFile);
        }
        CIniFile ini;
        ini.Init("talvane.ini", Section().c_str());
        EXPECT_EQ(ini.CanHoldText("Passphrase", c.pszText, true), c.bHeld);
        const auto eWrite = ini.WriteText("Passphrase", c.pszText, true);
        EXPECT_EQ(eWrite.Ok(), c.bHeld);
        EXPECT_EQ(eWrite.Code(), c.bHeld ? 0 : INI_ERR_NOT_HELD);
        if (!c.bHeld) {
            EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")), c.szFile);
            continue;
        }
        CIniFile again;  // as at the next start
        again.Init("talvane.ini", Section().c_str());
        EXPECT_EQ(again.ReadText("Passphrase"), std::optional<std::string>(c.pszText));
        if (c.szFile.find("Username") != std::string::npos) {  // the other keys as they were
            EXPECT_EQ(again.ReadText("Username"), std::optional<std::string>("たろう"));
        }
    }
}

// Settings that belong together are written in one replacement or not at all; a refused number
// given back unchanged keeps its text.
TEST(IniFileEncoding, TextsWrittenTogetherOrNotAtAll) {
    CTempCwd cwd;
    const std::string szFile = Utf8ToCp932("[たるばね]\nSecureCode=12x\nPassphrase=\"old\"\n");
    WriteFileBytes(cwd.File("talvane.ini"), szFile);
    CIniFile ini;
    ini.Init("talvane.ini", Section().c_str());
    EXPECT_EQ(ini.ReadChecked("SecureCode", INT32_MIN, UINT32_MAX, 0), 0);
    EXPECT_EQ(ini.WriteTexts({{"SecureCode", "7"}, {"Passphrase", "🔑", true}}).Code(),
              INI_ERR_NOT_HELD);
    EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")), szFile);
    EXPECT_TRUE(ini.WriteTexts({{"SecureCode", "0"}, {"Passphrase", "新しい", true}}));
    EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")),
              Utf8ToCp932("[たるばね]\nSecureCode=12x\nPassphrase=\"新しい\"\n"));
    EXPECT_TRUE(ini.WriteTexts({{"SecureCode", "7"}, {"Passphrase", "新しい", true}}));
    EXPECT_EQ(ini.ReadText("SecureCode"), std::optional<std::string>("7"));
}

// Read once: later reads are served from what was loaded (a start no longer reads the file
// once per setting), a write reads the file afresh so a hand edit of another key survives it,
// and what was written is what the next read gives.
TEST(IniFileEncoding, ReadOnceWrittenThrough) {
    CTempCwd cwd;
    WriteFileBytes(cwd.File("talvane.ini"), Utf8ToCp932("[たるばね]\nVolumeSpk=10\n"));
    CIniFile ini;
    ini.Init("talvane.ini", Section().c_str());
    EXPECT_EQ(ini.ReadInt("VolumeSpk", 0), 10u);
    WriteFileBytes(cwd.File("talvane.ini"), Utf8ToCp932("[たるばね]\nVolumeSpk=11\nHandEdit=1\n"));
    EXPECT_EQ(ini.ReadInt("VolumeSpk", 0), 10u);
    ASSERT_TRUE(ini.WriteInt("VolumeMic", 5));
    EXPECT_EQ(ini.ReadInt("HandEdit", 0), 1u);
    EXPECT_EQ(ini.ReadInt("VolumeMic", 0), 5u);
    EXPECT_EQ(ReadFileBytes(cwd.File("talvane.ini")),
              Utf8ToCp932("[たるばね]\nVolumeSpk=11\nHandEdit=1\nVolumeMic=5\n"));
}

// The same passphrase written by hand in either encoding reads as the same UTF-8 bytes.
TEST(IniFileEncoding, HandWrittenTextReadsTheSameInBothEncodings) {
    const std::string szLine = "[たるばね]\nPassphrase=\" 合言葉 ひみつ \"\n";
    for (const std::string& szFile : {szLine, Utf8ToCp932(szLine), "\xEF\xBB\xBF" + szLine}) {
        CTempCwd cwd;
        WriteFileBytes(cwd.File("talvane.ini"), szFile);
        CIniFile ini;
        ini.Init("talvane.ini", Section().c_str());
        EXPECT_EQ(ini.ReadText("Passphrase"), std::optional<std::string>(" 合言葉 ひみつ "));
        EXPECT_EQ(ini.ReadText("Missing"), std::nullopt);
    }
}

}  // namespace

namespace {

struct SNumberCase {
    const char* pszText;
    int64_t nMin;
    int64_t nMax;
    bool bAccepted;
    int64_t nValue;
};

}  // namespace

// A value is a number only as a whole: nothing wraps, nothing after the digits counts.
TEST(IniNumberTest, WholeValuesWithinTheirRangeOnly) {
    const std::string szManyDigits(50000, '7');
    const SNumberCase aCases[] = {
        {"24", 0, 48, true, 24},
        {" +7 ", 0, 48, true, 7},
        {"-40", 0, 48, false, 0},
        {"99", 0, 48, false, 0},
        {"-294967296", INT32_MIN, UINT32_MAX, true, -294967296},
        {"4294967295", INT32_MIN, UINT32_MAX, true, 4294967295},
        {"4294967296", INT32_MIN, UINT32_MAX, false, 0},
        {"-2147483649", INT32_MIN, UINT32_MAX, false, 0},
        {szManyDigits.c_str(), INT32_MIN, UINT32_MAX, false, 0},
        {"99999999999999999999", INT64_MIN, INT64_MAX, false, 0},
        {"90x", 0, 65535, false, 0},
        {"", 0, 65535, false, 0},
        {"-", 0, 65535, false, 0},
        {"1 2", 0, 65535, false, 0},
        {"0x10", 0, 65535, false, 0},
    };
    for (const SNumberCase& c : aCases) {
        int64_t nValue = -12345;
        EXPECT_EQ(ParseIniNumber(c.pszText, c.nMin, c.nMax, nValue), c.bAccepted)
            << std::string(c.pszText).substr(0, 20);
        EXPECT_EQ(nValue, c.bAccepted ? c.nValue : -12345) << std::string(c.pszText).substr(0, 20);
    }
    int64_t nValue = 0;
    EXPECT_FALSE(ParseIniNumber(std::string_view("54804\0junk", 10), 0, 65535, nValue));
}

namespace {

std::vector<std::string> g_aBadKeys;
void RecordBadValue(const char* pszKey, const std::string&, int64_t, int64_t, int64_t) {
    g_aBadKeys.emplace_back(pszKey);
}

}  // namespace

// A refused value is told once, the default is used in its place, and the file keeps it until
// another value is written.
TEST_F(IniFileTest, RefusedValueIsToldOnceAndKeptInTheFile) {
    const std::string szBody = "[" + m_szSection + "]\nRemotePort=54804" + std::string(1, '\0') +
                               "junk\nVolumeSpk=-40\nVolumeMic=30\n";
    WriteFileBytes(m_cwd.File("talvane.ini"), szBody);
    g_aBadKeys.clear();
    m_ini.SetBadValueHandler(RecordBadValue);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_ini.ReadChecked("RemotePort", 0, 65535, 9013), 9013);
        EXPECT_EQ(m_ini.ReadChecked("VolumeSpk", 0, 48, 24), 24);
        EXPECT_EQ(m_ini.ReadChecked("VolumeMic", 0, 48, 24), 30);
    }
    EXPECT_EQ(g_aBadKeys, (std::vector<std::string>{"RemotePort", "VolumeSpk"}));
    // Saving the values in use leaves the refused texts alone and writes the good one.
    ASSERT_TRUE(m_ini.WriteInt("RemotePort", 9013));
    ASSERT_TRUE(m_ini.WriteInt("VolumeSpk", 24));
    ASSERT_TRUE(m_ini.WriteInt("VolumeMic", 31));
    EXPECT_EQ(FileText(), "[" + m_szSection + "]\nRemotePort=54804" + std::string(1, '\0') +
                              "junk\nVolumeSpk=-40\nVolumeMic=31\n");
    // A value the user chose replaces the refused one.
    ASSERT_TRUE(m_ini.WriteInt("VolumeSpk", 12));
    EXPECT_EQ(m_ini.ReadChecked("VolumeSpk", 0, 48, 24), 12);
    EXPECT_EQ(g_aBadKeys.size(), 2u);
}
