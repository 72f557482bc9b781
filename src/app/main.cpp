// The program's entry translation unit. The global objects are defined here, in this order, so
// static construction builds them in it before main() runs and the exit teardowns run in the
// reverse order; each teardown asks its thread to end and joins it.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "AppGlobals.h"
#include "AppStrings.h"
#include "CAcmMp3Dec.h"
#include "CCloseOnSignal.h"
#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "CMp3Enc.h"
#include "CMprisWatcher.h"
#include "CSessionClock.h"
#include "CSessionSocket.h"
#include "CTrackInfo.h"
#include "CVoiceCapture.h"
#include "CVoicePlayout.h"
#include "CWaveOut.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "FolderLock.h"
#include "HeadlessServer.h"
#include "IAppCore.h"
#include "MainWindowLink.h"
#include "MessageBox.h"
#include "NatSetup.h"
#include "OnAir.h"
#include "Recording.h"
#include "ServerOptions.h"
#include "SessionContext.h"
#include "Settings.h"
#include "UiTranslation.h"
#include "VoiceSendPath.h"

// The window link first: it outlives every thread that might still call it at exit.
CMainWindowLink g_MainWindowLink;
// The session context next: every object below that works for the session is built with it.
// It holds the shared flags, the server roster (m_ClientList) and the session texts.
CSessionContext g_Session;

// 1. The log's output handle: DebugLog writes to standard output and the system log directly.
// 2. Capture device, its thread started, no device open.
CVoiceCapture g_WaveIn(g_Session);
// The playout buffer of received voice, before the playback device that pulls it, so it
// outlives the device.
CVoicePlayout g_Playout(g_Session.m_nSpkVolume);
// 3. Playback device, opened for 2 channels, 44100 Hz, 16 bits, its thread started.
CWaveOut g_WaveOut(2, 44100, 16);
// 4. Datagram transport with the session engine; its socket thread starts at initialisation.
CSessionSocket g_Socket(g_Session);
// 5. ADPCM next-index table: g_anAdpcmNextIndex (src/codec), constant-initialised.
// 6. Server roster: the context's m_ClientList (g_Session above).
// 7. MP3 decoder, closed.
CAcmMp3Dec g_Mp3Dec;
// 8. MP3 encoder, libgogo.so loaded if present.
CMp3Enc g_Mp3Enc;
// 9. Track receiver, thread started. Its MPRIS watcher is a QObject built in main() once the
//    QApplication exists, and destroyed before it.
CTrackInfo g_TrackInfo;
// 10. The session's clock: its thread runs only between StartSessionClock and the end of the
//     window or the headless server, and always ends before the worker threads.
CSessionClock g_SessionClock;

namespace {

// The window's calls into the rest of the program, over the global objects above.
class CProgramCore : public IAppCore {
public:
    CUdpSocket& Socket() override { return g_Socket; }
    CSessionContext& Session() override { return g_Session; }
    void StartSessionClock() override {
        g_SessionClock.Start([] { g_Socket.Tick(); });
    }
    void StopSessionClock() override { g_SessionClock.Stop(); }
    void ClearPresence() override { g_Session.m_Texts.Clear(); }
    void ToggleOnAir(bool bForceOff) override { ::ToggleOnAir(g_Session, bForceOff); }
    void StopOnAir() override { ::StopOnAir(g_Session); }
    void ToggleRecording(bool bForceOff) override { ::ToggleRecording(g_Session, bForceOff); }
    void StopRecording() override { ::StopRecording(g_Session); }
    void StopCapture() override { g_WaveIn.Stop(); }
    bool IsEncoderLoaded() override { return g_Mp3Enc.IsLoaded(); }
    void OpenEncoder(int nKbps) override { OpenVoiceEncoder(g_Session, nKbps); }
    void OpenDecoder(int nKbps) override { g_Mp3Dec.Open(nKbps); }
};

// A server runs without a desktop: with no display at all, Qt draws off screen. True when the
// program runs without a display (chosen here, or offscreen asked for).
bool ChooseHeadlessPlatform() {
    const char* pszPlatform = std::getenv("QT_QPA_PLATFORM");
    if (pszPlatform == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        DebugLog("no display: running without a window (offscreen)");
        return true;
    }
    return pszPlatform != nullptr && std::string_view(pszPlatform) == "offscreen";
}

// Runs once the window's initialisation has started the network. Without a display nobody sees
// a failure: a socket that could not be bound ends the program with a non-zero code, so that a
// service manager can restart it. A playback device that did not open is told once.
void CheckStartup(bool bHeadless) {
    if (bHeadless && g_Socket.WaitUntilBound() == 0) {
        DebugLog("no socket could be bound: exiting");
        QCoreApplication::exit(EXIT_FAILURE);
        return;
    }
    StartNatTraversal(g_Socket, g_Session.m_bServerMode.load(), g_Settings.bSocketBind);
    if (const int nResult = g_WaveOut.OpenResult(); nResult != 0) {
        DebugLog("playback device not opened (%d)", nResult);
        MainWndShowMessage(Utf8ToCp932(UiText(IDS_NO_PLAYBACK).arg(nResult).toStdString()),
                           EMessageIcon::Warning);
    }
}

// A second copy in a folder where one runs says so and ends: the two would share talvane.ini.
bool RefuseSharedFolder(bool bHeadless) {
    std::string szFolder;
    if (LockWorkingFolder(szFolder)) {
        return false;
    }
    const QString szText = UiText(IDS_FOLDER_IN_USE).arg(QString::fromStdString(szFolder));
    std::fprintf(stderr, "talvane: %s\n", szText.toLocal8Bit().constData());
    DebugLog("another copy runs in this folder: exiting");
    if (!bHeadless) {
        ShowMessageBox(nullptr, EMessageIcon::Warning, QString(), szText);
    }
    return true;
}

// The session reaches the objects that own threads or devices through its context only.
// Received voice goes to the playout buffer; the playback device pulls it from there.
void HandOverGlobals() {
    g_Session.m_pSender = &g_Socket.Sender();
    g_Session.m_pPlayout = &g_Playout;
    g_WaveOut.SetPullSource(&g_Playout);
    g_Playout.WatchDevice(&g_WaveOut);
    g_Session.m_pDecoder = &g_Mp3Dec;
    g_Session.m_pEncoder = &g_Mp3Enc;
    g_Session.m_pCapture = &g_WaveIn;
    g_Session.m_pTrackInfo = &g_TrackInfo;
}

// The decoder and the encoder are torn down before the transport and the capture device whose
// threads use them, so those two threads end here, before any teardown runs.
void EndWorkerThreads() {
    g_SessionClock.Stop();  // no tick may send or read the objects below any more
    g_WaveIn.Shutdown();
    StopNatTraversal();  // the router's mapping goes first, while the network is still there
    g_Socket.Stop();
    g_Session.m_pTrackInfo = nullptr;
    g_Session.m_pCapture = nullptr;
    g_Session.m_pEncoder = nullptr;
    g_Session.m_pDecoder = nullptr;
    g_Session.m_pPlayout = nullptr;
    g_Session.m_pSender = nullptr;
    g_WaveOut.SetPullSource(nullptr);
    g_Playout.LogSummary();
    g_Playout.WatchDevice(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (const SServerOptions* pServer = HeadlessServerOptions()) {  // "--server"
        HandOverGlobals();
        CProgramCore core;
        const int nServerExit = RunHeadlessServer(argc, argv, core, *pServer);
        EndWorkerThreads();
        return nServerExit;
    }
    const bool bHeadless = ChooseHeadlessPlatform();
    // The program takes no arguments (CommandLine.h): not even Qt's own options are read.
    int nQtArgc = argc > 0 ? 1 : 0;
    QApplication app(nQtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("talvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("talvane"));
    InstallUiTranslation();  // English unless the locale is Japanese
    if (RefuseSharedFolder(bHeadless)) {
        return EXIT_FAILURE;
    }
    // Hiding the window in the tray must not end the program; closing it does.
    QApplication::setQuitOnLastWindowClosed(false);

    HandOverGlobals();
    int nExitCode = 0;
    {
        CProgramCore core;
        CMainWindow wnd(core, g_MainWindowLink);
        wnd.WelcomeOnFirstStart(!bHeadless);  // a modal dialog without a display would hang
        CCloseOnSignal closeOnSignal(&wnd);
        CMprisWatcher mprisWatcher(g_TrackInfo);
        mprisWatcher.Start();  // without a session bus it stays idle
        QObject::connect(&wnd, &CMainWindow::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        wnd.show();
        // Queued behind the window's initialisation, which was queued when it was built.
        QMetaObject::invokeMethod(
            &app, [bHeadless] { CheckStartup(bHeadless); }, Qt::QueuedConnection);
        nExitCode = QApplication::exec();
    }
    EndWorkerThreads();
    return nExitCode;
}
