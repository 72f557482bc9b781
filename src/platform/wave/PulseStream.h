#pragma once
// What the pulse backend's playback and capture streams share: the stream's description to the
// server, the device it was asked for, and following that device when it goes and comes back.
// When the chosen device goes away the server moves the stream to its default device: one log
// line and one notice ("Headset unplugged — using Speakers"); when it comes back the stream is
// moved back to it. When the connection to the server is lost the stream is released, and
// opened again, on the chosen device if it is there (else on the default, with the same notice),
// once the link is connected again. Called with the loop's lock held or on the loop thread,
// unless noted.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <string>

#include "PulseLink.h"

class CPulseStreamBase : public IPulseFollower {
protected:
    // szWanted: the stable name of the chosen device, empty for the server's default. bAway:
    // the chosen device is missing; the stream opens on the default and moves once it comes.
    CPulseStreamBase(CPulseLink& link, EWaveDir eDir, const SWaveFormat& wfx, std::string szWanted,
                     bool bAway);
    const char* ConnectDevice() const { return m_bAway ? nullptr : WantedDevice(); }
    ~CPulseStreamBase() override = default;

    // Creates the stream with its properties and callbacks (the stream calls back to the
    // derived class through pUser). Null when the server refused.
    pa_stream* NewStream(const char* szStreamName);
    // Waits until the stream is ready or failed; true when ready. Lock held.
    bool WaitReady();
    // Disconnects and releases the stream and stops following; no callback of it runs
    // afterwards. Lock held.
    void DropStream();
    // Creates the stream and starts connecting it, without waiting (at the open, and on the
    // loop thread after a lost connection); false when the server refused. Lock held.
    virtual bool OpenStream() = 0;
    // A stream opened again is ready: log what the server granted (loop thread).
    virtual void Opened() = 0;
    // The connection to the server is lost and the stream not yet open again; any thread.
    bool ServerGone() const { return m_bServerGone.load(); }
    const char* WantedDevice() const { return m_szWanted.empty() ? nullptr : m_szWanted.c_str(); }
    static int64_t BytesToUs(const SWaveFormat& wfx, uint32_t nBytes);
    static uint32_t UsToBytes(const SWaveFormat& wfx, int nUs);

    CPulseLink& m_link;
    const EWaveDir m_eDir;
    const SWaveFormat m_wfx;
    pa_stream* m_pStream = nullptr;

private:
    static void OnState(pa_stream*, void* pUser);
    static void OnMoved(pa_stream*, void* pUser);
    static void OnMoveDone(pa_context*, int bSuccess, void* pUser);
    void DevicesChanged() override;
    void ConnectionLost() override;
    void ConnectionBack() override;
    void ReleaseStream();
    void Moved();
    void CheckGone();  // moved off and the chosen device is not listed: tell, and wait for it

    const std::string m_szWanted;
    std::string m_szWantedLabel;
    bool m_bAway = false;               // moved off the chosen device because it is gone
    bool m_bMovedOff = false;           // moved off it, not yet known why
    pa_operation* m_pMoveOp = nullptr;  // a move back under way
    bool m_bReopening = false;          // opened again, not yet ready
    std::atomic<bool> m_bServerGone{false};
};
