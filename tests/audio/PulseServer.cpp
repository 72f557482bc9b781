/*
 * Runs a private pulseaudio process as a child of the test, with a unix socket under the given
 * directory, a null sink and a null source. The constructor starts it and waits for the socket
 * file to appear, and the destructor terminates and reaps it. m_pid and m_bReady are the state
 * that Start, Stop, Crash and Restart share. Crash removes the socket, so the readiness check of a
 * later Restart sees only the new server's socket. Pactl runs the pactl client against the same
 * address.
 */
#include "PulseServer.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestWaveBackend.h"

// pid 0 means the calling thread. The result is ignored: without permission the call fails and the
// scheduling stays as it was.
void RunInRealTime() {
    sched_param param{};
    param.sched_priority = 4;
    [[maybe_unused]] const int r = sched_setscheduler(0, SCHED_RR, &param);
}

namespace {
// Each entry of /proc/<pid>/task is named by a thread id. If the directory cannot be opened, for
// example because the process is gone, nothing is changed.
void GiveThreadsRealTime(pid_t pid) {
    const std::string szTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = opendir(szTasks.c_str());
    if (pDir == nullptr) {
        return;
    }
    sched_param param{};
    param.sched_priority = 4;
    while (const dirent* pEntry = readdir(pDir)) {
        // "." and ".." parse as 0 and are skipped by the check below.
        const pid_t tid = static_cast<pid_t>(std::atoi(pEntry->d_name));
        if (tid > 0) {
            [[maybe_unused]] const int r = sched_setscheduler(tid, SCHED_RR, &param);
        }
    }
    closedir(pDir);
}
}  // namespace

// The socket path is the directory plus "/native". The server starts with no extra modules, and
// IsReady reports whether it came up.
CPulseServer::CPulseServer(const std::string& szDir)
    : m_szDir(szDir), m_szSocket(szDir + "/native") {
    Start({});
}

CPulseServer::~CPulseServer() {
    Stop(SIGTERM);
}

void CPulseServer::Start(const std::vector<std::string>& aModules) {
    // -n skips the default configuration. --daemonize=no keeps the server as the forked child, so
    // kill and waitpid reach it. --exit-idle-time=-1 keeps it running with no clients.
    // auth-anonymous lets clients connect without a cookie.
    std::vector<std::string> aArgs = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--system=false",
        "--use-pid-file=false",
        "--disable-shm=yes",
        "-L",
        "module-native-protocol-unix socket=" + m_szSocket + " auth-anonymous=1",
        "-L",
        "module-null-sink sink_name=talvane_sink",
        "-L",
        "module-null-source source_name=talvane_src"};
    for (const std::string& szModule : aModules) {
        aArgs.push_back("-L");
        aArgs.push_back(szModule);
    }
    // The pointers point into aArgs, which must stay alive until execvp. They are built before the
    // fork, so the child only sets variables, reopens stderr and execs.
    std::vector<char*> apArgs;
    for (std::string& szArg : aArgs) {
        apArgs.push_back(szArg.data());
    }
    apArgs.push_back(nullptr);
    const std::string szLog = m_szDir + "/pulse.log";
    m_pid = fork();
    if (m_pid == 0) {
        // HOME and XDG_RUNTIME_DIR point at the test directory, so the server's runtime files land
        // there.
        setenv("HOME", m_szDir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_szDir.c_str(), 1);
        if (FILE* pLog = std::freopen(szLog.c_str(), "a", stderr)) {
            (void)pLog;
        }
        execvp("pulseaudio", apArgs.data());
        // This is reached only if execvp failed. _Exit skips the parent's atexit handlers and does
        // not flush stdio buffers copied from the parent.
        std::_Exit(127);
    }
    struct stat st {};
    // The server counts as ready once its socket file exists, checked for up to 15 s. If exec
    // failed, the socket never appears and this becomes false after the time-out.
    m_bReady = WaitFor([&] { return stat(m_szSocket.c_str(), &st) == 0; }, 15000);
    if (m_bReady) {
        // The server resets its own scheduling at start; its main thread, which takes the
        // streams' data from the clients, gets the same real-time class as its sink's thread.
        GiveThreadsRealTime(m_pid);
    }
}

// waitpid reaps the child, so no zombie stays behind. Setting m_pid to -1 makes a second Stop,
// such as the destructor's after Crash, do nothing.
void CPulseServer::Stop(int nSignal) {
    if (m_pid > 0) {
        kill(m_pid, nSignal);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_pid = -1;
    }
    m_bReady = false;
}

void CPulseServer::Crash() {
    Stop(SIGKILL);
    unlink(m_szSocket.c_str());  // what a crash leaves behind would read as a ready server
}

// Start reuses m_szSocket, so Address and AlsaConfig stay valid across the restart.
void CPulseServer::Restart(const std::vector<std::string>& aModules) {
    Start(aModules);
}

// The shell's command -v exits with 0 only when pulseaudio is found on PATH, and std::system
// returns that status.
bool CPulseServer::IsInstalled() {
    return std::system("command -v pulseaudio >/dev/null 2>&1") == 0;
}

// The asym type splits playback and capture. Both use the pulse plugin on this server's socket,
// and the device names match the null sink and source loaded in Start.
std::string CPulseServer::AlsaConfig() const {
    return "pcm.!default {\n"
           "  type asym\n"
           "  playback.pcm { type pulse server \"unix:" +
           m_szSocket +
           "\" device \"talvane_sink\" }\n"
           "  capture.pcm { type pulse server \"unix:" +
           m_szSocket +
           "\" device \"talvane_src\" }\n"
           "}\n";
}

// stderr is discarded and out receives stdout, read in 512-byte chunks until EOF. pclose returns
// the exit status, so the result is true only for exit code 0.
bool CPulseServer::Pactl(const std::string& szArgs, std::string& out) const {
    const std::string szCommand = "pactl -s " + Address() + " " + szArgs + " 2>/dev/null";
    out.clear();
    FILE* p = popen(szCommand.c_str(), "r");
    if (p == nullptr) {
        return false;
    }
    char sz[512];
    size_t n;
    while ((n = std::fread(sz, 1, sizeof sz, p)) > 0) {
        out.append(sz, n);
    }
    return pclose(p) == 0;
}
