#pragma once
// One connection to the sound server over libpulse's threaded main loop, shared by the devices
// of the pulse backend: the server's sinks and sources by stable name and description, kept up
// to date from the server's change events, and the open streams that follow a device that
// comes and goes. Every libpulse call is made with the loop's lock held (Lock), or on the loop's
// own thread, where the callbacks run. When the connection is lost (the server restarted or
// went away) the link connects again on its own thread, waiting 0.5 s, then twice as long each
// time up to 5 s, and has its followers open their streams again once the lists are back.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "WaveAudio.h"

// An open stream that wants to hear when the server's device lists changed, and when the
// connection is lost and back (loop thread).
class IPulseFollower {
public:
    virtual void DevicesChanged() = 0;
    // The server is gone: release the stream, it will not play again.
    virtual void ConnectionLost() = 0;
    // Connected again with fresh device lists: open the stream again.
    virtual void ConnectionBack() = 0;

protected:
    virtual ~IPulseFollower() = default;
};

class CPulseLink {
public:
    // szServer: the server's address, or empty for the one the environment names.
    explicit CPulseLink(std::string szServer);
    ~CPulseLink();
    CPulseLink(const CPulseLink&) = delete;
    CPulseLink& operator=(const CPulseLink&) = delete;

    // Connects once (never starting a server) and fetches the device lists; true while the
    // connection is up (false while connecting again). Any thread but the loop's.
    bool Connect();
    pa_threaded_mainloop* Loop() const { return m_pLoop; }
    pa_context* Context() const { return m_pContext; }
    void Lock() { pa_threaded_mainloop_lock(m_pLoop); }
    void Unlock() { pa_threaded_mainloop_unlock(m_pLoop); }
    // Wakes a thread waiting in Wait (loop thread).
    void Signal() { pa_threaded_mainloop_signal(m_pLoop, 0); }
    void Wait() { pa_threaded_mainloop_wait(m_pLoop); }

    // The devices of a direction (monitors of sinks left out), a copy; any thread.
    std::vector<SWaveDeviceEntry> Devices(EWaveDir eDir) const;
    // The stable name of the device of that stable name or description (a sink's monitor by
    // its name too); empty when none.
    std::string FindDevice(EWaveDir eDir, const std::string& szNameOrLabel) const;
    // The description of a device, or its name when it is not listed.
    std::string LabelOf(EWaveDir eDir, const std::string& szName) const;
    // Counts every change of the lists.
    uint32_t Generation() const { return m_nGeneration.load(); }

    // With the loop's lock held.
    void AddFollower(IPulseFollower* pFollower);
    void RemoveFollower(IPulseFollower* pFollower);

private:
    static void OnState(pa_context* pContext, void* pUser);
    static void OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* pUser);
    static void OnSink(pa_context*, const pa_sink_info* pInfo, int bEol, void* pUser);
    static void OnSource(pa_context*, const pa_source_info* pInfo, int bEol, void* pUser);
    static void OnLoopStart(pa_mainloop_api*, void*);
    static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* pUser);
    bool NewContext();
    void Lost();
    void ScheduleRetry();
    void Retry();
    void Reconnected();
    void RequestLists();
    void ListArrived();

    const std::string m_szServer;
    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    std::mutex m_lockConnect;  // one connection attempt at a time
    bool m_bTried = false;
    bool m_bUp = false;  // with the loop's lock held

    // Loop thread: connecting again after a loss.
    bool m_bReconnecting = false;
    bool m_bReopen = false;  // the next lists that arrive reopen the followers' streams
    int m_nRetryMs = 0;
    pa_time_event* m_pRetry = nullptr;

    // Loop thread: the lists being fetched, and how many fetches are under way.
    std::vector<SWaveDeviceEntry> m_aNewSinks;
    std::vector<SWaveDeviceEntry> m_aNewSources;
    std::vector<SWaveDeviceEntry> m_aNewMonitors;
    int m_nListsPending = 0;
    bool m_bRefetch = false;  // a change came while fetching
    std::vector<IPulseFollower*> m_apFollowers;

    mutable std::mutex m_lockLists;  // held only to copy the lists in or out
    std::vector<SWaveDeviceEntry> m_aSinks;
    std::vector<SWaveDeviceEntry> m_aSources;
    std::vector<SWaveDeviceEntry> m_aMonitors;  // not listed, but opened by name
    std::atomic<uint32_t> m_nGeneration{0};
    std::atomic<bool> m_bListed{false};
};
