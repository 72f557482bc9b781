/*
 * Exercises the file helpers: ReplaceFileAtomically must put the new bytes in place, keep or set
 * the right permission bits and leave nothing else in the folder, and WriteAll must deliver a
 * whole buffer through many partial writes. Each case works inside a fresh CTempDir, and
 * CountEntries proves afterwards that the folder holds only the target file.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "FileUtil.h"
#include "TempDir.h"

namespace {

int CountEntries(const std::string& szFolder) {
    int n = 0;
    DIR* pDir = opendir(szFolder.c_str());
    // Names starting with a dot, which include "." and "..", are not counted.
    while (dirent* pEntry = readdir(pDir)) {
        n += pEntry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(pDir);
    return n;
}

TEST(ReplaceFileAtomically, ReplacesContentKeepsModeAndLeavesNoTemporary) {
    CTempDir dir;
    const std::string szPath = dir.File("settings.ini");
    WriteFileBytes(szPath, "old content that is longer");
    // 0600 differs from what a common umask gives a new file, so the mode check below can tell a
    // kept mode from a fresh one.
    ASSERT_EQ(chmod(szPath.c_str(), 0600), 0);

    ASSERT_TRUE(ReplaceFileAtomically(szPath, "new"));

    EXPECT_EQ(ReadFileBytes(szPath), "new");
    struct stat st {};
    ASSERT_EQ(stat(szPath.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and compares only permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(CountEntries(dir.Path()), 1) << "a temporary file was left behind";
}

TEST(ReplaceFileAtomically, CreatesAMissingFileAndFailsInAMissingFolder) {
    CTempDir dir;
    // The embedded zero byte shows the content is written by its length, not up to the first zero.
    EXPECT_TRUE(ReplaceFileAtomically(dir.File("fresh"), std::string("a\0b", 3)));
    EXPECT_EQ(ReadFileBytes(dir.File("fresh")), std::string("a\0b", 3));
    // Missing parent folders make the call fail, and the count of 1 shows the failed call left
    // nothing behind.
    EXPECT_FALSE(ReplaceFileAtomically(dir.File("no/such/folder/file"), "x"));
    EXPECT_EQ(CountEntries(dir.Path()), 1);
}

// New files follow the umask like any program's; a private file is the owner's alone, whether
// it is new or replaces one that others could read.
TEST(ReplaceFileAtomically, ModeFollowsUmaskAndPrivateClearsGroupAndOther) {
    struct SCase {
        const char* pszName;
        mode_t nUmask;
        int nExisting;  // -1: no file before
        EFileAccess eAccess;
        mode_t nExpected;
    };
    const SCase aCases[] = {
        {"new under 077", 077, -1, EFileAccess::Shared, 0600},
        {"new under 022", 022, -1, EFileAccess::Shared, 0644},
        {"new under 027", 027, -1, EFileAccess::Shared, 0640},
        {"new private under 0", 0, -1, EFileAccess::Private, 0600},
        {"existing 0644 kept under 077", 077, 0644, EFileAccess::Shared, 0644},
        {"existing 0664 made private", 0, 0664, EFileAccess::Private, 0600},
        {"existing 0700 private stays", 022, 0700, EFileAccess::Private, 0700},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        const std::string szPath = dir.File("talvane.ini");
        if (c.nExisting >= 0) {
            WriteFileBytes(szPath, "old");
            ASSERT_EQ(chmod(szPath.c_str(), static_cast<mode_t>(c.nExisting)), 0);
        }
        // The umask is process-wide, so it is changed only around the call and restored before any
        // assertion can end the loop early.
        const mode_t nOld = umask(c.nUmask);
        const bool bOk = ReplaceFileAtomically(szPath, "Passphrase=\"x\"\n", c.eAccess).Ok();
        umask(nOld);
        ASSERT_TRUE(bOk);
        struct stat st {};
        ASSERT_EQ(stat(szPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.nExpected);
        EXPECT_EQ(CountEntries(dir.Path()), 1);
    }
}

// A pipe takes at most its capacity per write while the reader is slow, so a large buffer needs
// many partial writes; every byte must still arrive, in order.
TEST(WriteAll, FinishesAfterPartialWrites) {
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    // One mebibyte is far more than a pipe holds at once; the pattern of i times 7 makes bytes
    // that arrive out of order or twice show in the comparison.
    std::string szData(1 << 20, '\0');
    for (size_t i = 0; i < szData.size(); ++i) {
        szData[i] = static_cast<char>(i * 7);
    }
    std::string szRead;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(afd[0], buf, sizeof buf)) > 0) {
            szRead.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_TRUE(WriteAll(afd[1], szData.data(), szData.size()));
    // Closing the write end gives the reader end-of-file, so its loop ends and join returns.
    close(afd[1]);
    reader.join();
    close(afd[0]);
    EXPECT_EQ(szRead, szData);
}

TEST(WriteAll, ReportsAClosedDescriptor) {
    // With nothing to write the call succeeds without touching the descriptor, but one byte to -1
    // must fail.
    EXPECT_FALSE(WriteAll(-1, "x", 1));
    EXPECT_TRUE(WriteAll(-1, "x", 0)) << "nothing to write is no failure";
}

}  // namespace
