#pragma once
// The main window: the track line, the status panel, the two volume sliders and level meters,
// the ONAIR, LISTEN and REC buttons and the button that opens the connection settings.
//
// Creation only builds the controls and queues the initialisation (InitMainWindow), which so
// runs from the event loop once every control exists. Closing the window (its close box,
// SIGTERM or SIGINT, the tray menu) runs ShutdownMainWindow once and then emits closed(), on
// which the program ends its event loop. Minimising hides the window behind a tray icon when
// the desktop has a tray host, and minimises it normally otherwise.
//
// Thread rules: GUI thread only. Other threads reach it through CMainWindowLink.

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "CDesktopNotifier.h"
#include "MainWindowLink.h"
#include "WindowControls.h"

class CMainWindowLink;
class CPushToTalk;
class CTrayIcon;
class CTwoStateButton;
class IAppCore;
class QLabel;
class QProgressBar;
class QSocketNotifier;
class QSlider;
namespace Ui {
class CMainWindowForm;
}

class CMainWindow : public QWidget {
    Q_OBJECT
public:
    CMainWindow(IAppCore& core, CMainWindowLink& link);
    ~CMainWindow() override;

    IAppCore& Core() { return m_core; }
    CMainWindowLink& Link() { return m_link; }

    // Controls by their IDC_ numbers; null for another number.
    CTwoStateButton* Button(int nId) const;
    QSlider* Slider(int nId) const;
    QProgressBar* Meter(int nId) const;
    QLabel* Label(int nId) const;
    QWidget* SettingsButton() const;
    CTrayIcon& Tray() { return *m_pTray; }
    CDesktopNotifier& Notifier() { return m_notifier; }
    CPushToTalk& PushToTalk() { return *m_pPtt; }
    bool IsInitialised() const { return m_bInitialised; }
    // On a start without a settings file the connection settings open with a welcome. Only
    // with a display: nobody could answer a dialog there otherwise, and it would stop the
    // program. Off until the program turns it on.
    void WelcomeOnFirstStart(bool bWelcome) { m_bWelcomeOnFirstStart = bWelcome; }

    // Sets a two-state button down or up at once.
    void SetButton(int nId, bool bDown);
    // Starts the session's own clock and the window's once-a-second look at the link.
    void StartPresenceTick();

    // LISTEN on when it is off and bForceOff is false; off otherwise. The button follows
    // through the queue, like every button the program sets.
    void ToggleListen(bool bForceOff);
    // Copies the slider's position into its volume; any other sender is ignored.
    void OnVolumeSlider(int nId);

    // Targets of the calls CMainWindowLink queues.
    void ApplyText(int nId, const QString& szText);
    void ApplyButtonCheck(int nId, bool bDown);
    // A desktop notice the core asked for (a recording saved, a sound device gone).
    void ShowCoreNotice(ENotice eNotice, const QString& szDetail);
    // A box the core asked for, its texts already in the user's language; szSourceText is the
    // core's own text. A refused ONAIR is also a desktop notice while the window is not active.
    void ShowCoreMessage(EMessageIcon eIcon, const QString& szCaption, const QString& szText,
                         const QString& szSourceText);

signals:
    // Shutdown has run: the program may end its event loop.
    void closed();

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    void OnInit();
    void OnCommand(int nId);
    // szWelcome: a text shown above the dialog's groups, empty for none.
    void OnSettings(const QString& szWelcome = QString());
    // Takes the push-to-talk key the settings name; a key that cannot be taken is told.
    void StartPushToTalk();
    void HideToTray();
    void RestoreFromTray();
    void RefreshMeters();
    void OnMeterWake();
    void WatchLink();
    void FitStatusPanel();
    // A client's status with what is known of its link: talking to itself (no partner set up),
    // or how long the partner has not answered.
    QString WithLinkHints(const QString& szStatus, const QString& szShown);

    IAppCore& m_core;
    CMainWindowLink& m_link;
    std::unique_ptr<Ui::CMainWindowForm> m_pUi;
    std::unique_ptr<CTrayIcon> m_pTray;
    CDesktopNotifier m_notifier;
    std::unique_ptr<CPushToTalk> m_pPtt;  // grabbed once the settings are read
    CLinkWatch m_linkWatch;
    QElapsedTimer m_linkErrorTime;  // since the status first said "LINK: ERROR."
    QTimer m_tickTimer;             // the link watch, 1000 ms
    // Picks up the peaks other threads posted; runs only while a meter moves or has yet to fall.
    QTimer* m_pMeterTimer = nullptr;
    QSocketNotifier* m_pMeterWake = nullptr;  // a peak arrived while the meters rested
    int m_anMeterQuietRounds[2] = {};         // per meter (MIC, SPK): refreshes since its last peak
    int m_nStatusHeight = 0;                  // pixels: the status panel's height in the layout
    int m_nFormHeight = 0;                    // pixels: the window's client height in the layout
    bool m_bInitialised = false;
    bool m_bShutDown = false;
    bool m_bWelcomeOnFirstStart = false;
    // ONAIR was refused for want of a link: told once, and said in the status panel until the
    // link is up.
    bool m_bOnAirWaitsForLink = false;
    QString m_szLastStatus;  // as the core sent it, to show again with a new hint
};
