#pragma once
// What the window and the connection dialog call in the rest of the program. The entry point
// implements it over the global objects (main.cpp); Qt tests plug in a recording fake, so no
// test opens a sound device or needs the session engine.
//
// Thread rules: every call comes from the GUI thread.

class CSessionContext;
class CUdpSocket;

class IAppCore {
public:
    virtual ~IAppCore() = default;

    // The transport: remote address, secure code and the socket thread. Never null.
    virtual CUdpSocket& Socket() = 0;
    // The session's shared flags, roster and texts.
    virtual CSessionContext& Session() = 0;

    // The session's own clock (its presence tick once a second on a thread of its own): started
    // once the window or the headless server is set up, stopped before they shut down.
    virtual void StartSessionClock() = 0;
    virtual void StopSessionClock() = 0;
    // Clears the own presence record and the peer's record after it (start-up).
    virtual void ClearPresence() = 0;

    // The three two-state buttons were clicked (bForceOff false) or must go off (true). Each
    // sets its button through the window once the switch has succeeded.
    virtual void ToggleOnAir(bool bForceOff) = 0;
    virtual void StopOnAir() = 0;
    virtual void ToggleRecording(bool bForceOff) = 0;
    // Shutdown: ends a recording that is still on, so its file is closed before the process
    // ends.
    virtual void StopRecording() = 0;

    // Stops the capture device; nothing happens when it is not open.
    virtual void StopCapture() = 0;

    // The MP3 encoder library was loaded when its object was built.
    virtual bool IsEncoderLoaded() = 0;
    // Opens the MP3 encoder with its output handler, and the MP3 decoder, at nKbps kbit/s.
    virtual void OpenEncoder(int nKbps) = 0;
    virtual void OpenDecoder(int nKbps) = 0;
};
