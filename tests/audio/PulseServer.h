#pragma once
// A PulseAudio server of a test's own with a null sink and a null source, reached through ALSA's
// pulse plugin: a virtual device that runs in real time on machines without a sound card (also
// as root, with its own runtime directory and socket in a temp dir).

#include <sys/types.h>

#include <string>
#include <vector>

// Gives the calling thread, and every thread it creates from now on, real-time (round-robin)
// scheduling where permitted (root, or RLIMIT_RTPRIO), as a desktop's sound server hands out to
// audio threads: on a machine whose cores are busy, an ordinary thread can wait longer than the
// few milliseconds a sound stream buffers. Without the permission nothing changes.
void RunInRealTime();

class CPulseServer {
public:
    explicit CPulseServer(const std::string& szDir);
    ~CPulseServer();
    CPulseServer(const CPulseServer&) = delete;
    CPulseServer& operator=(const CPulseServer&) = delete;

    static bool IsInstalled();
    // Kills the server as a crash would (by its process id), leaving no socket behind.
    void Crash();
    // Starts it again on the same socket, with the null sink and source and these modules
    // ("module-null-sink sink_name=x ..."); IsReady tells whether it came up.
    void Restart(const std::vector<std::string>& aModules);
    bool IsReady() const { return m_bReady; }
    // "unix:<socket>", for pactl -s and parec -s.
    std::string Address() const { return "unix:" + m_szSocket; }
    // An ALSA configuration whose default device is this server's null sink and source.
    std::string AlsaConfig() const;
    // The output of `pactl <szArgs>` against this server; false when pactl failed.
    bool Pactl(const std::string& szArgs, std::string& out) const;

    static constexpr const char* SINK = "talvane_sink";

private:
    void Start(const std::vector<std::string>& aModules);
    void Stop(int nSignal);

    std::string m_szDir;
    std::string m_szSocket;
    pid_t m_pid = -1;
    bool m_bReady = false;
};
