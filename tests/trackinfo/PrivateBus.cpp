/*
 * Starts a dbus-daemon child with posix_spawnp, listening on a socket file in the object's
 * temporary directory, with its stdout fed into a pipe and its stderr sent to /dev/null. The
 * constructor reads the address the daemon prints and keeps its first line. If the pipe, the spawn
 * or the read fails, the address stays empty. The destructor sends SIGTERM only to a child that
 * was started and waits for it.
 */
#include "PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

CPrivateBus::CPrivateBus() {
    int aPipe[2];
    if (pipe(aPipe) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // --print-address=1 writes to descriptor 1, which this makes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, aPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, aPipe[0]);
    // Its complaints about resource limits it may not raise are no concern of the tests.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string szListen = "--address=unix:path=" + m_dir.File("bus");
    const char* apszArgs[] = {"dbus-daemon",       "--session",      "--nofork", "--nopidfile",
                              "--print-address=1", szListen.c_str(), nullptr};
    const int nSpawn = posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr,
                                    const_cast<char* const*>(apszArgs), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, read returns 0 once the daemon exits without
    // printing, ending the loop before the deadline.
    close(aPipe[1]);
    if (nSpawn != 0) {
        m_pid = -1;
        close(aPipe[0]);
        return;
    }
    // The daemon prints its address once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string szLine;
    // Reads until a newline arrives or 20 s pass; a poll that times out after 1 s only leads back
    // to the deadline check.
    while (szLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{aPipe[0], POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) {
            continue;
        }
        char aBuf[256];
        const ssize_t n = read(aPipe[0], aBuf, sizeof aBuf);
        if (n <= 0) {
            break;
        }
        szLine.append(aBuf, static_cast<size_t>(n));
    }
    close(aPipe[0]);
    // A line with no newline leaves the address empty, as if the daemon had not started.
    const size_t nEnd = szLine.find('\n');
    if (nEnd != std::string::npos) {
        m_szAddress = szLine.substr(0, nEnd);
    }
}

CPrivateBus::~CPrivateBus() {
    // m_pid stays -1 unless the spawn succeeded, and waitpid reaps the ended child.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
    }
}
