/*
 * Points file descriptor 1 at a fresh temp file for the object's lifetime, then restores it and
 * deletes the file. stdout is flushed before each switch and each read, so buffered output lands
 * in the file it was written under. CountLines counts each line at most once.
 */
#include "StdoutCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "TempDir.h"

CStdoutCapture::CStdoutCapture() {
    char szPath[] = "/tmp/talvane-stdout-XXXXXX";
    const int fd = mkstemp(szPath);
    m_szPath = szPath;
    std::fflush(stdout);
    m_fdSaved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

CStdoutCapture::~CStdoutCapture() {
    std::fflush(stdout);
    dup2(m_fdSaved, STDOUT_FILENO);
    close(m_fdSaved);
    unlink(m_szPath.c_str());
}

std::string CStdoutCapture::Text() const {
    std::fflush(stdout);
    return ReadFileBytes(m_szPath);
}

int CStdoutCapture::CountLines(const std::string& szPart) const {
    std::istringstream in(Text());
    std::string szLine;
    int n = 0;
    while (std::getline(in, szLine)) {
        if (szLine.find(szPart) != std::string::npos) {
            ++n;
        }
    }
    return n;
}
