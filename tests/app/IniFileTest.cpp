#include <gtest/gtest.h>

#include <string>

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

}  // namespace
