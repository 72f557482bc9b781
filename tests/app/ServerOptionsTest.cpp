// The headless server's command line: which argument lists run the server, which are left to the
// desktop program, and which are refused with a reason; and the passphrase file's first line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cp932.h"
#include "ServerOptions.h"
#include "TempDir.h"

namespace {

// The program name is prepended as argv[0], because ParseServerOptions takes argc and argv as main
// receives them. args is a copy, so the caller's list is untouched.
EServerArgs Parse(std::vector<const char*> args, SServerOptions& opts, std::string& szError) {
    args.insert(args.begin(), "talvane");
    return ParseServerOptions(static_cast<int>(args.size()), args.data(), opts, szError);
}

// Both spellings appear: "--port 5000" as a separate value and "--secure-code=-1" joined with '='.
TEST(ServerOptions, AcceptsEveryOptionInBothSpellings) {
    SServerOptions opts;
    std::string szError;
    ASSERT_EQ(Parse({"--server", "--port", "5000", "--secure-code=-1", "--passphrase-file",
                     "/run/pass", "--name=ハブ", "--codec", "opus", "--state-dir=/var/lib/x"},
                    opts, szError),
              EServerArgs::Run)
        << szError;
    EXPECT_EQ(opts.nPort, 5000);
    // -1 is stored in 32 bits as its two's-complement pattern, 0xFFFFFFFF.
    EXPECT_EQ(opts.nSecureCode, 0xFFFFFFFFu);  // as talvane.ini writes it: signed
    EXPECT_EQ(opts.szPassphraseFile, "/run/pass");
    EXPECT_EQ(opts.szNameCp932, Utf8ToCp932("ハブ"));
    EXPECT_EQ(opts.eCodec, ECodecChoice::Opus);
    EXPECT_EQ(opts.szStateDir, "/var/lib/x");
}

// Options not given are left empty rather than filled with a default, and the state folder stays
// an empty string.
TEST(ServerOptions, UnsetOptionsStayUnset) {
    SServerOptions opts;
    std::string szError;
    ASSERT_EQ(Parse({"--server"}, opts, szError), EServerArgs::Run);
    EXPECT_FALSE(opts.nPort);
    EXPECT_FALSE(opts.nSecureCode);
    EXPECT_FALSE(opts.szNameCp932);
    EXPECT_FALSE(opts.eCodec);
    EXPECT_TRUE(opts.szStateDir.empty());
}

// Without --server the arguments belong to the desktop program, so Qt's own arguments and unknown
// ones are not refused.
TEST(ServerOptions, DesktopRunsIgnoreForeignArguments) {
    SServerOptions opts;
    std::string szError;
    EXPECT_EQ(Parse({}, opts, szError), EServerArgs::None);
    EXPECT_EQ(Parse({"-platform", "xcb", "--unknown"}, opts, szError), EServerArgs::None);
}

// Each case must return Error, and its text must contain the reason; only that part of the message
// is fixed. The code's range ends are tested one past either side: 4294967296 and -2147483649.
// "seventeen-bytes-x" is 17 bytes, one past the 16-byte name limit.
TEST(ServerOptions, RefusesWhatAServiceMustNotRunOn) {
    const struct {
        std::vector<const char*> args;
        const char* pszReason;
    } aCases[] = {
        {{"--port", "5000"}, "add --server"},  // a desktop run would ignore the port
        {{"--server", "--prot", "5000"}, "unknown argument: --prot"},
        {{"--server", "extra"}, "unknown argument: extra"},
        {{"--server", "--port"}, "--port wants a value"},
        {{"--server", "--port", "65536"}, "--port wants a number"},
        {{"--server", "--port", "-1"}, "--port wants a number"},
        {{"--server", "--port", "12ab"}, "--port wants a number"},
        {{"--server", "--port="}, "--port wants a number"},
        {{"--server", "--secure-code", "4294967296"}, "--secure-code wants"},
        {{"--server", "--secure-code", "-2147483649"}, "--secure-code wants"},
        {{"--server", "--name="}, "--name wants"},
        {{"--server", "--name", "seventeen-bytes-x"}, "--name wants"},
        {{"--server", "--name", "九文字の日本語名前だ"}, "--name wants"},  // 20 bytes in CP932
        {{"--server", "--name", "\xff\xfe"}, "--name wants"},              // not UTF-8
        {{"--server", "--codec", "flac"}, "--codec wants"},
        {{"--server", "--state-dir="}, "--state-dir wants"},
        {{"--server", "--passphrase-file="}, "--passphrase-file wants"},
    };
    // A fresh opts and error text for each case, so nothing left over from a previous case is
    // mistaken for this one's result.
    for (const auto& c : aCases) {
        SServerOptions opts;
        std::string szError;
        EXPECT_EQ(Parse(c.args, opts, szError), EServerArgs::Error) << c.pszReason;
        EXPECT_NE(szError.find(c.pszReason), std::string::npos) << szError;
    }
}

// Eight double-byte characters make exactly 16 CP932 bytes, so the limit itself is allowed.
TEST(ServerOptions, NameMayFillAllSixteenBytes) {
    SServerOptions opts;
    std::string szError;
    ASSERT_EQ(Parse({"--server", "--name", "八文字の日本語名"}, opts, szError), EServerArgs::Run)
        << szError;
    EXPECT_EQ(opts.szNameCp932->size(), 16u);
}

// Every Write rewrites the same "pass" file inside the fixture's temporary folder.
class PassphraseFile : public ::testing::Test {
protected:
    std::string Write(const std::string& szContent) {
        const std::string szPath = m_dir.Path() + "/pass";
        WriteFileBytes(szPath, szContent);
        return szPath;
    }
    CTempDir m_dir;
};

// The line ending is removed whether it is "\n" or "\r\n", a file without any ending is still
// read, and spaces are kept because nothing is trimmed.
TEST_F(PassphraseFile, TakesTheFirstLineWithoutItsEnding) {
    const struct {
        std::string szContent;
        std::string szWant;
    } aCases[] = {
        {"horse battery\n", "horse battery"},
        {"horse battery", "horse battery"},
        {"horse battery\r\nsecond line\n", "horse battery"},
        {"  spaces kept  \n", "  spaces kept  "},
    };
    for (const auto& c : aCases) {
        std::string szPassphrase;
        std::string szError;
        ASSERT_TRUE(ReadPassphraseFile(Write(c.szContent), szPassphrase, szError)) << szError;
        EXPECT_EQ(szPassphrase, c.szWant);
    }
}

// An empty first line is refused even when a later line holds text, as "\r\nsecond\n" shows. After
// every refusal szPassphrase stays empty.
TEST_F(PassphraseFile, RefusesAMissingOrEmptyFile) {
    std::string szPassphrase;
    std::string szError;
    EXPECT_FALSE(ReadPassphraseFile(m_dir.Path() + "/none", szPassphrase, szError));
    EXPECT_NE(szError.find("cannot read"), std::string::npos) << szError;
    for (const char* pszContent : {"", "\n", "\r\nsecond\n"}) {
        EXPECT_FALSE(ReadPassphraseFile(Write(pszContent), szPassphrase, szError)) << pszContent;
        EXPECT_NE(szError.find("no passphrase"), std::string::npos) << szError;
    }
    EXPECT_TRUE(szPassphrase.empty());
}

// Control bytes are dropped from a passphrase: a first line of nothing else would leave secure
// mode silently off. /dev/zero is the real case: its first "line" is all NULs.
TEST_F(PassphraseFile, RefusesALineOfControlBytesOnly) {
    // "\0\0\nreal\n" shows that only the first line counts: the "real" on the next line is not
    // used.
    for (const std::string& szContent :
         {std::string(100, '\0'), std::string("\t\x7f\x01\n"), std::string("\0\0\nreal\n")}) {
        std::string szPassphrase;
        std::string szError;
        EXPECT_FALSE(ReadPassphraseFile(Write(szContent), szPassphrase, szError));
        EXPECT_NE(szError.find("no passphrase"), std::string::npos) << szError;
    }
    std::string szPassphrase;
    std::string szError;
    // /dev/zero never ends, so this call returning at all shows the reading stops at its limit
    // rather than reading the whole file.
    EXPECT_FALSE(ReadPassphraseFile("/dev/zero", szPassphrase, szError));
}

// Three times the limit with no line ending still gives a passphrase cut to exactly the limit.
TEST_F(PassphraseFile, ReadsNoMoreThanItsLimit) {
    const std::string szLong(PASSPHRASE_FILE_MAX_BYTES * 3, 'a');
    std::string szPassphrase;
    std::string szError;
    ASSERT_TRUE(ReadPassphraseFile(Write(szLong), szPassphrase, szError)) << szError;
    EXPECT_EQ(szPassphrase.size(), PASSPHRASE_FILE_MAX_BYTES);
}

}  // namespace
