/*
 * Tests the registry file reader: RegQueryValue looks up a value by key and name in a text file of
 * bracketed keys and NAME=TYPE:data lines, found where RegistryFilePath points. The fixture aims
 * XDG_CONFIG_HOME at a temporary folder and puts both environment variables back after each test.
 * Write places text at the path the reader is expected to use, so each test controls the file's
 * exact content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Registry.h"
#include "TempDir.h"

namespace {

// Each test gets its own configuration folder and HOME.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset variable is recorded as nullopt, so TearDown unsets it instead of leaving an
        // empty value; HOME is saved because one test changes it.
        for (const char* sz : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* szOld = std::getenv(sz);
            m_aOld.emplace_back(sz, szOld ? std::optional<std::string>(szOld) : std::nullopt);
        }
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [szName, szOld] : m_aOld) {
            if (szOld) {
                setenv(szName.c_str(), szOld->c_str(), 1);
            } else {
                unsetenv(szName.c_str());
            }
        }
    }
    std::string File() const { return m_dir.Path() + "/talvane/registry"; }
    void Write(const std::string& szText) const {
        // The result of mkdir is ignored, so a second Write in the same test, with the folder
        // already there, still works.
        mkdir((m_dir.Path() + "/talvane").c_str(), 0700);
        WriteFileBytes(File(), szText);
    }

    CTempDir m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_aOld;
};

TEST_F(RegistryTest, FileLocationFollowsXdgThenHome) {
    EXPECT_EQ(RegistryFilePath(), File());
    setenv("HOME", "/home/someone", 1);
    // A relative XDG_CONFIG_HOME is ignored, giving the same HOME-based path as when it is unset.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(RegistryFilePath(), "/home/someone/.config/talvane/registry");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryFilePath(), "/home/someone/.config/talvane/registry");
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndOtherEntries) {
    Write(
        "[Software\\A]\nONE=REG_SZ:/x/1b\nThree=REG_SZ:\n"
        "[Software\\B]\nTwo=REG_EXPAND_SZ:$HOME/2\n");

    const struct {
        const char* szKey;
        const char* szName;
        ERegType eType;
        const char* szData;
    } aCases[] = {{"SOFTWARE\\a", "one", ERegType::String, "/x/1b"},
                  {"Software\\B", "Two", ERegType::ExpandString, "$HOME/2"},
                  {"Software\\A", "Three", ERegType::String, ""}};
    for (const auto& c : aCases) {
        SRegValue value;
        ASSERT_TRUE(RegQueryValue(c.szKey, c.szName, value)) << c.szName;
        EXPECT_EQ(value.eType, c.eType) << c.szName;
        EXPECT_EQ(value.szData, c.szData) << c.szName;
    }
    SRegValue value;
    EXPECT_FALSE(RegQueryValue("Software\\B", "One", value));  // names belong to their key
    EXPECT_FALSE(RegQueryValue("Software\\C", "One", value));
}

TEST_F(RegistryTest, HandWrittenFileWithNoiseIsRead) {
    SRegValue value;
    // Before Write no file exists, and the lookup simply fails.
    EXPECT_FALSE(RegQueryValue("Software\\MarineCat\\GOGO_DLL", "INSTPATH", value));
    Write(
        "; comment\r\n[Software\\MarineCat\\GOGO_DLL]\r\n# note\r\n"
        "garbage line\r\nBAD=REG_DWORD:1\r\nINSTPATH=REG_SZ:/opt/g=1/libgogo.so\r\n");
    ASSERT_TRUE(RegQueryValue("Software\\MarineCat\\GOGO_DLL", "INSTPATH", value));
    EXPECT_EQ(value.szData, "/opt/g=1/libgogo.so");
    EXPECT_FALSE(RegQueryValue("Software\\MarineCat\\GOGO_DLL", "BAD", value));
}

TEST_F(RegistryTest, ValueMustFitTheReadersBuffer) {
    // The size given is the reader's buffer: 267 characters plus a terminator fit 268, while 268
    // characters do not.
    Write("[K]\nV=REG_SZ:" + std::string(267, 'a') + "\n");
    SRegValue value;
    EXPECT_TRUE(RegQueryValue("K", "V", value, 268));
    Write("[K]\nV=REG_SZ:" + std::string(268, 'a') + "\n");
    EXPECT_FALSE(RegQueryValue("K", "V", value, 268));
}

}  // namespace
