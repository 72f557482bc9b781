#pragma once
// The core's one way to the main window. The Qt window implements IMainWindow; tests plug in a
// recording fake. Texts are CP932 byte strings, as everywhere in the core.
//
// Thread rules: SetControlText, PostButtonCheck, PostMeter, ShowMessage and ShowNotice may be
// called from any thread; from a worker thread they are queued to the GUI thread and never wait
// (a worker that waited on the GUI thread could deadlock with CUdpSocket::Stop, which the GUI
// thread runs).
// IsButtonDown is for the GUI thread only.

#include <string>

// Main window controls.
constexpr int IDC_MIC_SLIDER = 1001;
constexpr int IDC_SPK_SLIDER = 1003;
constexpr int IDC_MIC_METER = 1004;
constexpr int IDC_SPK_METER = 1005;
constexpr int IDC_ONAIR = 1006;
constexpr int IDC_LISTEN = 1007;
constexpr int IDC_STATUS = 1008;
constexpr int IDC_REC = 1009;
constexpr int IDC_SETTINGS = 1013;
constexpr int IDC_TRACKINFO = 1016;

enum class EMessageIcon { Error, Warning, Information };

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
    virtual void SetControlText(int nId, const std::string& szCp932) = 0;
    virtual void PostButtonCheck(int nId, bool bDown) = 0;
    virtual void PostMeter(int nId, int nPeak) = 0;
    virtual bool IsButtonDown(int nId) = 0;
    virtual void ShowMessage(const std::string& szTextCp932, const std::string& szCaptionCp932,
                             EMessageIcon eIcon) = 0;
    virtual void ShowNotice(ENotice eNotice, const std::string& szDetailCp932) = 0;
};

// The window the core talks to; null until the main window exists (calls are then dropped).
// Set once on the GUI thread before any worker can use it, cleared after the workers stopped.
void SetMainWindow(IMainWindow* pWnd);
IMainWindow* GetMainWindow();

// Null-safe forwarding helpers for the core.
void MainWndSetText(int nId, const std::string& szCp932);
void MainWndPostButtonCheck(int nId, bool bDown);
void MainWndPostMeter(int nId, int nPeak);
bool MainWndIsButtonDown(int nId);
void MainWndShowMessage(const std::string& szTextCp932, EMessageIcon eIcon);
void MainWndShowNotice(ENotice eNotice, const std::string& szDetailCp932);

// The window caption, tray tip and error-box caption ("たるばね v1.20 b22d"), CP932.
const std::string& AppTitle();
