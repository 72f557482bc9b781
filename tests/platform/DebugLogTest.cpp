/*
 * Checks how debug lines are built and written: FormatDebugLine puts the given number in brackets,
 * expands the format with up to four integer arguments and ends the line with a newline, cutting
 * long text so the newline survives. DebugLog is run with standard output sent into a pipe, and
 * each call must come out as one UTF-8 line even when its text is CP932.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "DebugLog.h"

namespace {

struct SCase {
    const char* pszFormat;
    int a, b;
    const char* pszExpected;
};

TEST(DebugLog, StampsThenExpands) {
    const SCase aCases[] = {
        {"waveInStart() mmret=%d", 0, 0, "[5123] waveInStart() mmret=0\n"},
        {"waveInAddBuffer() mmret=%d, i=%d", 7, 3, "[5123] waveInAddBuffer() mmret=7, i=3\n"},
        {"CUdpSocket::MessageLoop Start", 9, 9, "[5123] CUdpSocket::MessageLoop Start\n"},
        {"CAcmMp3Dec::DecodeFrame acmStreamConvert()に失敗(%d)", -4, 0,
         "[5123] CAcmMp3Dec::DecodeFrame acmStreamConvert()に失敗(-4)\n"},
    };
    for (const SCase& c : aCases) {
        char szLine[512];
        // The four trailing integers feed the format's %d conversions in order; formats with fewer
        // conversions, like the MessageLoop case, leave the rest unused.
        FormatDebugLine(szLine, 5123, c.pszFormat, c.a, c.b, 0, 0);
        EXPECT_STREQ(szLine, c.pszExpected);
    }
}

TEST(DebugLog, CutsLongLinesAt511CharactersAndKeepsTheLineEnd) {
    const std::string szLong(2000, 'x');
    char szLine[512];
    FormatDebugLine(szLine, 1, szLong.c_str(), 0, 0, 0, 0);
    const std::string line(szLine);
    // 511 characters, newline included, leaves the 512th byte of the buffer for the terminator.
    EXPECT_EQ(line.size(), 511u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.rfind("[1] xxx", 0), 0u);
}

// Runs DebugLog with standard output sent to a pipe and returns what came out.
std::string CaptureStdout(void (*pfnBody)()) {
    int aPipe[2];
    EXPECT_EQ(pipe(aPipe), 0);
    // Flushing first keeps text already buffered for the real output from landing in the pipe; dup
    // keeps the real output so it can be restored afterwards.
    fflush(stdout);
    const int fdSaved = dup(STDOUT_FILENO);
    dup2(aPipe[1], STDOUT_FILENO);
    pfnBody();
    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    // The last write end must be closed before reading, or read would never return 0 and the loop
    // would not end.
    close(aPipe[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(aPipe[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(aPipe[0]);
    return out;
}

TEST(DebugLog, WritesOneUtf8LinePerCallEvenForCp932Text) {
    std::string out = CaptureStdout([] {
        DebugLog("CUdpSocket::Callback bind()に失敗.");
        DebugLog("\x82\xBD\x82\xE9 %d", 5);  // CP932 "たる"
    });
    auto nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // Searched from the closing bracket on, so the stamp's number need not be known.
    EXPECT_NE(out.find("] CUdpSocket::Callback bind()に失敗.\n"), std::string::npos);
    EXPECT_NE(out.find("] たる 5\n"), std::string::npos);
    EXPECT_EQ(out.front(), '[');
}

}  // namespace
