#pragma once
// The core's one way to the main window: what happened and what the session's state now is, never
// which control shows it. The Qt window implements IMainWindow and decides where each thing goes;
// the headless server writes it to the log; tests plug in a recording fake. Texts are CP932 byte
// strings, as everywhere in the core.
//
// Thread rules: every call may come from any thread; from a worker thread it is queued to the
// GUI thread and never waits (a worker that waited on the GUI thread could deadlock with
// CUdpSocket::Stop, which the GUI thread runs).

#include <string>
#include <vector>

// The session's texts the window shows.
enum class EShownText {
    Status,     // a status text already worded (the session sends SStatusSnapshot instead)
    TrackInfo,  // the track line of whoever holds the channel
};

// The session's role, as the status panel names it.
enum class ESessionMode { Server, ServerClient, PeerClient };

// The codec line: shown only with the Opus choice.
enum class ECodecShown { None, Opus, AdpcmFallback };

// One entry of a server's roster: the operator first, then each client.
struct SRosterEntry {
    std::string szNameCp932;
    bool bListen = false;
    bool bHolder = false;  // holds the channel: the holder mark follows the name
    bool operator==(const SRosterEntry&) const = default;
};

// The session's state once a second, in plain values; the window words it.
struct SStatusSnapshot {
    ESessionMode eMode = ESessionMode::PeerClient;
    bool bLinkUp = false;         // clients: the server or the partner answered lately
    std::string szPeerNameCp932;  // peer client: the partner's name
    bool bPeerOnAir = false;      // peer client: the partner's switches
    bool bPeerListen = false;
    std::string szServerTextCp932;      // server client: the roster text the server sent
    std::vector<SRosterEntry> aRoster;  // server
    std::string szHolderMark;  // server: the mark behind the holder's name (moves each tick)
    ECodecShown eCodec = ECodecShown::None;
    bool operator==(const SStatusSnapshot&) const = default;
};

// The session's switches: state the window shows, never read back from it.
enum class ESessionSwitch { OnAir, Listen, Rec };

// Sound levels the window meters: the peak of the last block (0..32768).
enum class ELevel { Speaker, Microphone };

enum class EMessageIcon { Error, Warning, Information };

// What happened in the session that the window tells the user in its own words.
enum class ESessionEvent {
    ChannelBusy,        // the server refused our voice: someone else holds the channel
    ChannelPreempted,   // the server's operator took the channel from us
    OnAirChannelTaken,  // ONAIR refused by the own server: the channel is taken
    CaptureFailed,      // the capture device did not open; nCode: its WAVE_ERR_* code
    PortUnavailable,    // the UDP port could not be bound; nCode: errno, nPort: the port
};

struct SSessionEvent {
    ESessionEvent eKind;
    int nCode = 0;
    int nPort = 0;
};

// Events the user should learn of without looking at the window: shown as a desktop notice,
// never as a box that waits for a click.
enum class ENotice {
    RecordingSaved,    // detail: the file's name
    RecordingStopped,  // a write failed; detail: the names of the files kept (space-separated), or
                       // ""
    DeviceMissing,     // detail: the saved sound device that is gone (the default is used)
    DeviceMoved,  // the chosen device went away mid-session; detail: its name, '\n', the one used
    OnAirNeedsLink,  // a client with no link pressed ONAIR, which stays up; detail: ""
};

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    virtual void ShowText(EShownText eText, const std::string& szCp932) = 0;
    virtual void ShowStatus(const SStatusSnapshot& status) = 0;
    virtual void ShowSwitch(ESessionSwitch eSwitch, bool bOn) = 0;
    virtual void ShowLevel(ELevel eLevel, int nPeak) = 0;
    // An empty caption: the program's own title.
    virtual void ShowMessage(const std::string& szTextCp932, const std::string& szCaptionCp932,
                             EMessageIcon eIcon) = 0;
    virtual void ShowNotice(ENotice eNotice, const std::string& szDetailCp932) = 0;
    virtual void ShowEvent(const SSessionEvent& event) = 0;
};

// The window the core talks to; null until the main window exists (calls are then dropped).
// Set once on the GUI thread before any worker can use it, cleared after the workers stopped.
void SetMainWindow(IMainWindow* pWnd);
IMainWindow* GetMainWindow();

// Null-safe forwarding helpers for the core.
void MainWndSetText(EShownText eText, const std::string& szCp932);
void MainWndShowStatus(const SStatusSnapshot& status);
void MainWndPostButtonCheck(ESessionSwitch eSwitch, bool bOn);
void MainWndPostMeter(ELevel eLevel, int nPeak);
// A box with the program's title as its caption.
void MainWndShowMessage(const std::string& szTextCp932, EMessageIcon eIcon);
void MainWndShowNotice(ENotice eNotice, const std::string& szDetailCp932);
void MainWndShowEvent(const SSessionEvent& event);
