#include <gtest/gtest.h>

#include <string>

#include "AppGlobals.h"
#include "CIniFile.h"
#include "Cp932.h"
#include "Settings.h"
#include "TempDir.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Opens talvane.ini in the test's folder, as a start does.
    CIniFile& Open() {
        m_ini = CIniFile();
        m_ini.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
        return m_ini;
    }
    CTempCwd m_cwd;
    CIniFile m_ini;
};

TEST_F(SettingsTest, DefaultsWithoutFile) {
    const SSettings s = LoadSettings(Open());
    EXPECT_EQ(s.nRemotePort, DEFAULT_PORT);
    EXPECT_FALSE(s.szRemoteHost.has_value());
    EXPECT_TRUE(s.bSocketBind);
    EXPECT_TRUE(s.bAutoListen);
    EXPECT_TRUE(s.bAutoOnair);
    EXPECT_EQ(s.nVolumeSpk, DEFAULT_VOLUME);
    EXPECT_EQ(s.nVolumeMic, DEFAULT_VOLUME);
    EXPECT_EQ(s.szUserName, "unnamed");
    EXPECT_EQ(s.eCodec, ECodecChoice::Adpcm);
    EXPECT_TRUE(s.bCleanCapture);
    EXPECT_EQ(s.nSecureCode, 0u);
    EXPECT_TRUE(s.szPassphrase.empty());
}

// A file that holds every key the saves write, loaded and saved again unchanged, comes out byte
// for byte as it went in: key order, comments, unknown keys, the file's encoding, a refused
// value, the code's signed spelling and the passphrase's quotes all stay.
TEST_F(SettingsTest, UnchangedSettingsSaveTheSameBytes) {
    const std::string szBody =
        "; kept\n"
        "WindowX=-40\nWindowY=12\nVolumeMic=loud\nVolumeSpk=48\nRemoteIp=16777343\n"
        "RemotePort=9100\nSecureCode=-294967296\nPassphrase=\"  café ひみつ \"\n"
        "AutoOnair=0\nAutoListen=1\nUsername=たろう\nServerMode=1\nUseGogo=0\nCodec=opus\n"
        "CleanCapture=0\nRemoteHost=host.example\nSocketBind=0\nPttKey=Ctrl+F10\nPttMode=1\n"
        "CaptureDevice=マイク\nPlaybackDevice=\nUnknownKey=stays\n";
    for (const bool bUtf8 : {false, true}) {
        // A CP932 file cannot hold the é: it holds another passphrase there.
        std::string szText = "[たるばね]\n" + szBody;
        if (!bUtf8) {
            szText.replace(szText.find("café"), 5, "cafe");
        }
        const std::string szFile = bUtf8 ? szText : Utf8ToCp932(szText);
        for (const ESettingsSave eWhich :
             {ESettingsSave::Exit, ESettingsSave::HeadlessExit, ESettingsSave::Dialog}) {
            SCOPED_TRACE(testing::Message() << (bUtf8 ? "UTF-8" : "CP932") << " file, save "
                                            << static_cast<int>(eWhich));
            WriteFileBytes("talvane.ini", szFile);
            CIniFile& ini = Open();
            const SSettings s = LoadSettings(ini);
            EXPECT_EQ(s.nSecureCode, 4000000000u);
            EXPECT_EQ(s.nVolumeMic, DEFAULT_VOLUME);  // refused, the default stands in
            EXPECT_EQ(s.szUserName, Utf8ToCp932("たろう"));
            EXPECT_EQ(s.szCaptureDevice, "マイク");
            ASSERT_TRUE(SaveSettings(ini, s, eWhich));
            EXPECT_EQ(ReadFileBytes("talvane.ini"), szFile);
        }
    }
}

// What a save writes is what the next start reads.
TEST_F(SettingsTest, ChangedSettingsReadBackAfterASave) {
    SSettings s = LoadSettings(Open());
    s.nWindowX = -7;
    s.nVolumeSpk = 3;
    s.nSecureCode = 4000000000u;
    s.szPassphrase = "ひみつ の ことば";
    s.szRemoteHost = "peer.example";
    s.bSocketBind = false;
    s.szUserName = Utf8ToCp932("花子");
    s.eCodec = ECodecChoice::Opus;
    s.szPttKey = "F9";
    s.bPttToggle = true;
    s.szPlaybackDevice = "ヘッドホン";
    ASSERT_TRUE(SaveSettings(m_ini, s, ESettingsSave::Exit));
    ASSERT_TRUE(SaveSettings(m_ini, s, ESettingsSave::Dialog));
    const SSettings r = LoadSettings(Open());
    EXPECT_EQ(r.nWindowX, -7);
    EXPECT_EQ(r.nVolumeSpk, 3);
    EXPECT_EQ(r.nSecureCode, 4000000000u);
    EXPECT_EQ(r.szPassphrase, "ひみつ の ことば");
    EXPECT_EQ(r.szRemoteHost, std::optional<std::string>("peer.example"));
    EXPECT_FALSE(r.bSocketBind);
    EXPECT_EQ(r.szUserName, Utf8ToCp932("花子"));
    EXPECT_EQ(r.eCodec, ECodecChoice::Opus);
    EXPECT_EQ(r.szPttKey, "F9");
    EXPECT_TRUE(r.bPttToggle);
    EXPECT_EQ(r.szPlaybackDevice, "ヘッドホン");
}

// A name or passphrase the program cannot use as it stands is used in a safe form (a name never
// goes out with '?' in it; a passphrase that cleans to nothing never means "secure mode off")
// and the file keeps its own text through every save.
TEST_F(SettingsTest, UnusableTextsAreUsedSafelyAndKeptInTheFile) {
    using namespace std::string_literals;
    const struct {
        const char* pszCase;
        bool bUtf8;
        std::string szLine;
        std::string szNameUsed;  // CP932
        std::string szPassphraseUsed;
        bool bUnusable;
    } aCases[] = {
        {"NUL inside the name", false, "Username=ab\0cd\n"s, "ab", "", false},
        {"no UTF-8", true, "Username=\xff\xfe\xc0\xaf\n", "unnamed", "", false},
        {"no CP932 character", true, "Username=x\xf0\x9f\x98\x80\n", "unnamed", "", false},
        {"broken lead byte", false, "Username=\x81\n", "unnamed", "", false},
        {"over 16 bytes", false, "Username=abcdefghijklmnopqrstu\n", "abcdefghijklmnop", "", false},
        {"NUL inside the passphrase", false, "Passphrase=pa\0ss\n"s, "unnamed", "pa", false},
        {"control characters only", false, "Passphrase=\x01\x02\n", "unnamed", "", true},
        {"NUL first", false, "Passphrase=\0secret\n"s, "unnamed", "", true},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        const std::string szFile =
            (c.bUtf8 ? "[たるばね]\n"s : Utf8ToCp932("[たるばね]\n")) + c.szLine;
        for (const ESettingsSave eWhich :
             {ESettingsSave::Exit, ESettingsSave::HeadlessExit, ESettingsSave::Dialog}) {
            WriteFileBytes("talvane.ini", szFile);
            CIniFile& ini = Open();
            const SSettings s = LoadSettings(ini);
            EXPECT_EQ(s.szUserName, c.szNameUsed);
            EXPECT_EQ(s.szPassphrase, c.szPassphraseUsed);
            EXPECT_EQ(s.bPassphraseUnusable, c.bUnusable);
            ASSERT_TRUE(SaveSettings(ini, s, eWhich));
            EXPECT_NE(ReadFileBytes("talvane.ini").find(c.szLine), std::string::npos)
                << "save " << static_cast<int>(eWhich) << " replaced the file's text";
        }
    }
}

TEST_F(SettingsTest, CodecOfOlderAndNewerFiles) {
    const struct {
        const char* pszLines;
        ECodecChoice eCodec;
    } aCases[] = {
        {"UseGogo=1\n", ECodecChoice::Mp3},
        {"UseGogo=0\n", ECodecChoice::Adpcm},
        {"Codec=mp3\nUseGogo=0\n", ECodecChoice::Mp3},
        {"Codec=opus\n", ECodecChoice::Opus},
        {"Codec=adpcm\nUseGogo=1\n", ECodecChoice::Adpcm},
        {"Codec=flac\n", ECodecChoice::Adpcm},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszLines);
        WriteFileBytes("talvane.ini", Utf8ToCp932(std::string("[たるばね]\n") + c.pszLines));
        EXPECT_EQ(LoadSettings(Open()).eCodec, c.eCodec);
    }
}

}  // namespace
