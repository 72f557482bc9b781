// The program's entry translation unit. The global objects are defined here, in this order, so
// static construction builds them in it before main() runs and the exit teardowns run in the
// reverse order; each teardown asks its thread to end and joins it, so no thread outlives what
// it uses (the socket thread never writes to a playback device that is gone).

#include <QApplication>
#include <cstdlib>

#include "CAcmMp3Dec.h"
#include "CCloseOnSignal.h"
#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "CMp3Enc.h"
#include "CMprisWatcher.h"
#include "CTrackInfo.h"
#include "CUdpSocket.h"
#include "DebugLog.h"
#include "IAppCore.h"
#include "Recording.h"
#include "SessionState.h"

// The window link first: it outlives every thread that might still call it at exit.
CMainWindowLink g_MainWindowLink;

// 1. The log's output handle: DebugLog writes to standard output and the system log directly.
// 2. Capture device.            SEAM(audio): CVoiceCapture over CWaveIn, thread started.
// 3. Playback device.           SEAM(audio): CWaveOut, opened 2 ch 44100 Hz 16 bit.
// 4. Datagram transport.        SEAM(session): becomes CSessionSocket once the engine lands.
CUdpSocket g_Socket;
// 5. ADPCM next-index table:    g_anAdpcmNextIndex (src/voice), constant-initialised.
// 6. Server roster:             g_ClientList (src/net/SessionState.cpp).
// 7. MP3 decoder, closed.
CAcmMp3Dec g_Mp3Dec;
// 8. MP3 encoder, libgogo.so loaded if present.
CMp3Enc g_Mp3Enc;
// 9. Track receiver, thread started. Its MPRIS watcher is a QObject built in main() once the
//    QApplication exists, and destroyed before it.
CTrackInfo g_TrackInfo;

namespace {

// The window's calls into the rest of the program, over the global objects above.
class CProgramCore : public IAppCore {
public:
    CUdpSocket& Socket() override { return g_Socket; }
    // SEAM(session): OnPresenceTick();
    void PresenceTick() override {}
    // SEAM(session): clear g_myPresence and g_szPeerName (the 40 bytes of the hello payload).
    void ClearPresence() override {}
    // SEAM(audio): ToggleOnAir(bForceOff) / StopOnAir().
    void ToggleOnAir(bool bForceOff) override { (void)bForceOff; }
    void StopOnAir() override {
        g_bOnAir = false;
        MainWndPostButtonCheck(IDC_ONAIR, false);
    }
    void ToggleRecording(bool bForceOff) override { ::ToggleRecording(bForceOff); }
    void StopRecording() override { ::StopRecording(); }
    // SEAM(audio): the capture device's Stop().
    void StopCapture() override {}
    bool IsEncoderLoaded() override { return g_Mp3Enc.IsLoaded(); }
    void OpenEncoder(int nKbps) override { g_Mp3Enc.Open(Mp3OutputCallback, nKbps); }
    void OpenDecoder(int nKbps) override { g_Mp3Dec.Open(nKbps); }
};

// A server runs without a desktop: with no display at all, Qt draws off screen.
void ChooseHeadlessPlatform() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        DebugLog("no display: running without a window (offscreen)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    ChooseHeadlessPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("talvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("talvane"));
    // Hiding the window in the tray must not end the program; closing it does.
    QApplication::setQuitOnLastWindowClosed(false);

    g_pSocket = &g_Socket;
    CProgramCore core;
    CMainWindow wnd(core, g_MainWindowLink);
    CCloseOnSignal closeOnSignal(&wnd);
    CMprisWatcher mprisWatcher(g_TrackInfo);
    mprisWatcher.Start();  // without a session bus it stays idle
    QObject::connect(&wnd, &CMainWindow::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    wnd.show();
    const int nExitCode = QApplication::exec();
    g_pSocket = nullptr;
    return nExitCode;
}
