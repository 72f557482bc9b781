#include "CMainWindow.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSlider>
#include <QSocketNotifier>
#include <algorithm>

#include "AppStrings.h"
#include "CConnectDialog.h"
#include "CMainWindowLink.h"
#include "CPushToTalk.h"
#include "CTrayIcon.h"
#include "CTwoStateButton.h"
#include "CUdpSocket.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "DialogUnits.h"
#include "IAppCore.h"
#include "MainSettings.h"
#include "MessageBox.h"
#include "NatSetup.h"
#include "PortHolder.h"
#include "SessionContext.h"
#include "UiTranslation.h"
#include "ui_MainWindow.h"

namespace {
constexpr int METER_REFRESH_MS = 40;  // 25 meter updates a second are enough for the eye
// A meter no audio has moved for this many refreshes (200 ms) falls back to zero, so it never
// stands at the last word's level.
constexpr int METER_FALL_ROUNDS = 5;

// The status panel in the user's language, its mode line marked in secure mode. Only the shown
// text gets the mark: the CP932 text a server sends its clients has no room for it. The mark is
// plain text: a lock symbol is an empty box on a desktop without an emoji font.
QString ShownStatus(const QString& szStatus, bool bSecure) {
    QString sz = LocalStatusText(szStatus);
    if (!bSecure || !szStatus.startsWith(QStringLiteral("Mode: "))) {
        return sz;  // a notice such as "the channel is taken" has no mode line
    }
    const qsizetype nLineEnd = sz.indexOf(QLatin1Char('\n'));
    sz.insert(nLineEnd < 0 ? sz.size() : nLineEnd, QLatin1Char(' ') + UiText(IDS_SECURE_MARK));
    return sz;
}
// The socket's bind error for a port in use (errno 98), as the session words it, gets what the
// user can do about it and which program holds the port.
QString PortInUseHint(const QString& szSourceText) {
    static const QRegularExpression s_rePortInUse(
        QStringLiteral("^非同期ソケットエラー:98 \\(UDP port (\\d+):"));
    const QRegularExpressionMatch match = s_rePortInUse.match(szSourceText);
    if (!match.hasMatch()) {
        return {};
    }
    const std::string szHolder = UdpPortHolder(match.captured(1).toInt());
    return QStringLiteral("\n\n") +
           UiText(IDS_PORT_IN_USE)
               .arg(match.captured(1), szHolder.empty() ? UiText(IDS_PORT_HOLDER_UNKNOWN)
                                                        : QString::fromStdString(szHolder));
}

// The roster line with this user's own name gets a mark after the name. (Two users of one name
// are both marked: the roster holds names only.)
QString WithOwnEntryMarked(const QString& szShown, const QString& szOwnName) {
    if (szOwnName.isEmpty()) {
        return szShown;
    }
    QStringList aLines = szShown.split(QLatin1Char('\n'));
    for (QString& szLine : aLines) {
        for (const QString& szPrefix : {QStringLiteral(" ♪ "), QStringLiteral(" ～ ")}) {
            const QString szRest = szLine.mid(szPrefix.size());
            if (szLine.startsWith(szPrefix) &&
                (szRest == szOwnName || szRest.startsWith(szOwnName + QLatin1Char(' ')))) {
                szLine.insert(szPrefix.size() + szOwnName.size(),
                              QLatin1Char(' ') + UiText(IDS_OWN_ENTRY));
                break;
            }
        }
    }
    return aLines.join(QLatin1Char('\n'));
}

QString WithLastLine(const QString& szText, const QString& szLine) {
    return szText.endsWith(QLatin1Char('\n')) ? szText + szLine
                                              : szText + QLatin1Char('\n') + szLine;
}

// This machine's first IPv4 address other than loopback, as a client types it; the loopback
// address when it has none.
std::string LocalAddressText() {
    std::string szAddress = "127.0.0.1";
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return szAddress;
    }
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET ||
            (p->ifa_flags & IFF_LOOPBACK) != 0 || (p->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char szText[INET_ADDRSTRLEN];
        const auto* pIn = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        if (inet_ntop(AF_INET, &pIn->sin_addr, szText, sizeof szText) != nullptr) {
            szAddress = szText;
            break;
        }
    }
    freeifaddrs(pList);
    return szAddress;
}

}  // namespace

CMainWindow::CMainWindow(IAppCore& core, CMainWindowLink& link)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_core(core),
      m_link(link),
      m_pUi(std::make_unique<Ui::CMainWindowForm>()),
      m_pPtt(std::make_unique<CPushToTalk>(core)) {
    m_pUi->setupUi(this);
    setObjectName(QString::fromLatin1(IDS_WINDOW_CLASS));
    ApplyDialogUnits(this);
    const QIcon icon(QString::fromLatin1(IDS_ICON));
    setWindowIcon(icon);
    m_pTray = std::make_unique<CTrayIcon>(
        icon, TranslateCoreText(QString::fromStdString(Cp932ToUtf8(AppTitle()))));

    for (int nId : {IDC_ONAIR, IDC_LISTEN, IDC_REC}) {
        connect(Button(nId), &QAbstractButton::clicked, this, [this, nId] { OnCommand(nId); });
    }
    connect(m_pUi->IDC_SETTINGS, &QAbstractButton::clicked, this,
            [this] { OnCommand(IDC_SETTINGS); });
    // A meter fills its own background, so repainting it paints only the meter, not the group
    // box and window behind it (that looks the same: the box's interior is the window colour).
    for (int nId : {IDC_MIC_METER, IDC_SPK_METER}) {
        Meter(nId)->setAutoFillBackground(true);
    }
    // Every position the thumb passes while dragged, not only where it is released.
    for (int nId : {IDC_MIC_SLIDER, IDC_SPK_SLIDER}) {
        Slider(nId)->setTracking(true);
        connect(Slider(nId), &QSlider::valueChanged, this, [this, nId] { OnVolumeSlider(nId); });
    }
    connect(m_pTray.get(), &CTrayIcon::restoreRequested, this, &CMainWindow::RestoreFromTray);
    connect(m_pTray.get(), &CTrayIcon::quitRequested, this, &QWidget::close);
    connect(&m_tickTimer, &QTimer::timeout, this, &CMainWindow::WatchLink);
    // The meter timer runs only while audio moves a meter; at rest the window sleeps until the
    // link reports a new peak.
    m_pMeterTimer = new QTimer(this);
    m_pMeterTimer->setObjectName(QStringLiteral("meterTimer"));
    m_pMeterTimer->setInterval(METER_REFRESH_MS);
    connect(m_pMeterTimer, &QTimer::timeout, this, &CMainWindow::RefreshMeters);
    if (m_link.MeterWakeFd() >= 0) {
        m_pMeterWake = new QSocketNotifier(m_link.MeterWakeFd(), QSocketNotifier::Read, this);
        connect(m_pMeterWake, &QSocketNotifier::activated, this, &CMainWindow::OnMeterWake);
    } else {
        m_pMeterTimer->start();  // nothing could wake it: it never rests
    }

    // Initialisation waits for the event loop, when the window and all its controls exist.
    QMetaObject::invokeMethod(this, &CMainWindow::OnInit, Qt::QueuedConnection);
}

CMainWindow::~CMainWindow() {
    m_core.StopSessionClock();  // nothing ticks into a window that is going
    m_link.Attach(nullptr);
}

CTwoStateButton* CMainWindow::Button(int nId) const {
    switch (nId) {
        case IDC_ONAIR:
            return m_pUi->IDC_ONAIR;
        case IDC_LISTEN:
            return m_pUi->IDC_LISTEN;
        case IDC_REC:
            return m_pUi->IDC_REC;
        default:
            return nullptr;
    }
}

QSlider* CMainWindow::Slider(int nId) const {
    return nId == IDC_MIC_SLIDER   ? m_pUi->IDC_MIC_SLIDER
           : nId == IDC_SPK_SLIDER ? m_pUi->IDC_SPK_SLIDER
                                   : nullptr;
}

QProgressBar* CMainWindow::Meter(int nId) const {
    return nId == IDC_MIC_METER   ? m_pUi->IDC_MIC_METER
           : nId == IDC_SPK_METER ? m_pUi->IDC_SPK_METER
                                  : nullptr;
}

QLabel* CMainWindow::Label(int nId) const {
    return nId == IDC_STATUS      ? m_pUi->IDC_STATUS
           : nId == IDC_TRACKINFO ? m_pUi->IDC_TRACKINFO
                                  : nullptr;
}

QWidget* CMainWindow::SettingsButton() const {
    return m_pUi->IDC_SETTINGS;
}

void CMainWindow::SetButton(int nId, bool bDown) {
    if (CTwoStateButton* pButton = Button(nId)) {
        pButton->setChecked(bDown);
        m_link.NoteButton(nId, bDown);
    }
}

void CMainWindow::StartPresenceTick() {
    m_core.StartSessionClock();
    m_tickTimer.start(1000);
}

void CMainWindow::ToggleListen(bool bForceOff) {
    const bool bOn = !(m_core.Session().m_bListen.load() || bForceOff);
    m_core.Session().m_bListen = bOn;
    m_link.PostButtonCheck(IDC_LISTEN, bOn);
}

void CMainWindow::OnVolumeSlider(int nId) {
    if (nId == IDC_SPK_SLIDER) {
        m_core.Session().m_nSpkVolume = Slider(nId)->value();
    } else if (nId == IDC_MIC_SLIDER) {
        m_core.Session().m_nMicVolume = Slider(nId)->value();
    }
}

void CMainWindow::ApplyText(int nId, const QString& szText) {
    if (nId == IDC_STATUS) {
        m_szLastStatus = szText;
    }
    if (QLabel* pLabel = Label(nId)) {
        const QString szShown =
            ShownStatus(szText, nId == IDC_STATUS && m_core.Socket().IsSecure());
        pLabel->setText(nId == IDC_STATUS ? WithLinkHints(szText, szShown) : szShown);
        if (nId == IDC_STATUS) {
            const QString szOwn =
                QString::fromStdString(Cp932ToUtf8(m_core.Session().m_Texts.GetUserName()));
            QString szMarked = WithOwnEntryMarked(pLabel->text(), szOwn);
            if (const std::string szReach = ReachabilityStatusLine(); !szReach.empty()) {
                szMarked += "\n" + QString::fromStdString(szReach);  // how others reach this copy
            }
            pLabel->setText(szMarked);
        }
    }
    if (nId == IDC_STATUS) {
        FitStatusPanel();
    }
}

QString CMainWindow::WithLinkHints(const QString& szStatus, const QString& szShown) {
    const QStringList aLines = szStatus.split(QLatin1Char('\n'));
    const bool bLinkError = aLines.contains(QStringLiteral("LINK: ERROR."));
    const bool bClient = szStatus.startsWith(QStringLiteral("Mode: s/c client")) ||
                         szStatus.startsWith(QStringLiteral("Mode: p2p client"));
    if (!bLinkError) {
        m_linkErrorTime.invalidate();
        if (aLines.contains(QStringLiteral("LINK: OK."))) {
            m_bOnAirWaitsForLink = false;
        }
    } else if (!m_linkErrorTime.isValid()) {
        m_linkErrorTime.start();
    }
    if (szStatus.startsWith(QStringLiteral("Mode: Server"))) {
        // What a client must enter: this machine's address and the server's port.
        const int nPort = m_core.Socket().WaitUntilBound(0);
        return nPort == 0
                   ? szShown
                   : WithLastLine(szShown, UiText(IDS_SERVER_ADDRESS)
                                               .arg(QString::fromStdString(LocalAddressText()))
                                               .arg(nPort));
    }
    if (!bClient) {
        return szShown;
    }
    const sockaddr_in remote = m_core.Socket().GetConfiguredRemote();
    char szAddr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &remote.sin_addr, szAddr, sizeof szAddr);
    const int nRemotePort = ntohs(remote.sin_port);
    // The defaults (localhost, the port bound here) make the program its own partner.
    const bool bSelf = (ntohl(remote.sin_addr.s_addr) >> 24) == 127 &&
                       nRemotePort == m_core.Socket().WaitUntilBound(0);
    QString szHint;
    if (bSelf) {
        szHint = UiText(IDS_LINK_TO_SELF);
    } else if (bLinkError) {
        const qint64 nSeconds = m_linkErrorTime.elapsed() / 1000;
        szHint = UiText(IDS_LINK_NO_ANSWER)
                     .arg(QStringLiteral("%1:%2").arg(QString::fromLatin1(szAddr)).arg(nRemotePort))
                     .arg(nSeconds);
        if (m_bOnAirWaitsForLink) {
            szHint += QLatin1Char('\n') + UiText(IDS_ONAIR_NEEDS_LINK);
        }
    }
    return szHint.isEmpty() ? szShown : WithLastLine(szShown, szHint);
}

void CMainWindow::FitStatusPanel() {
    QLabel* pStatus = m_pUi->IDC_STATUS;
    if (m_nStatusHeight == 0) {
        m_nStatusHeight = pStatus->height();
        m_nFormHeight = height();
    }
    // A full server (16 clients and its operator) needs more lines than the panel's own
    // height holds: the panel and the window grow downwards, everything else stays in place.
    const int nNeeded = pStatus->heightForWidth(pStatus->width());
    const int nExtra = std::max(0, nNeeded - m_nStatusHeight);
    if (pStatus->height() != m_nStatusHeight + nExtra) {
        pStatus->resize(pStatus->width(), m_nStatusHeight + nExtra);
        setFixedHeight(m_nFormHeight + nExtra);
    }
}

void CMainWindow::ApplyButtonCheck(int nId, bool bDown) {
    SetButton(nId, bDown);
}

void CMainWindow::ShowCoreMessage(EMessageIcon eIcon, const QString& szCaption,
                                  const QString& szText, const QString& szSourceText) {
    if (szSourceText == QStringLiteral("チャンネルが空くまでまってちょ。") && !isActiveWindow()) {
        m_notifier.OnAirRefused();
    }
    ShowMessageBox(this, eIcon, szCaption, szText + PortInUseHint(szSourceText));
}

void CMainWindow::ShowCoreNotice(ENotice eNotice, const QString& szDetail) {
    switch (eNotice) {
        case ENotice::RecordingSaved:
            m_notifier.RecordingSaved(szDetail);
            break;
        case ENotice::RecordingStopped:
            m_notifier.RecordingStopped(szDetail);
            break;
        case ENotice::DeviceMissing:
            m_notifier.DeviceMissing(szDetail);
            break;
        case ENotice::DeviceMoved:
            m_notifier.DeviceMoved(szDetail.section(QLatin1Char('\n'), 0, 0),
                                   szDetail.section(QLatin1Char('\n'), 1));
            break;
        case ENotice::OnAirNeedsLink:
            // Every refused press lands here (push-to-talk too): the notice goes out once
            // until the link is up, the status panel says it meanwhile.
            if (!m_bOnAirWaitsForLink) {
                m_bOnAirWaitsForLink = true;
                m_notifier.OnAirNeedsLink();
                if (!m_szLastStatus.isEmpty()) {
                    ApplyText(IDC_STATUS, m_szLastStatus);
                }
            }
            break;
    }
}

void CMainWindow::WatchLink() {
    // A server has no link of its own to lose.
    const bool bLinked =
        !m_core.Session().m_bServerMode.load() && m_core.Session().m_nLinkTimer.load() != 0;
    switch (m_linkWatch.Update(bLinked)) {
        case CLinkWatch::LOST:
            m_notifier.LinkLost();
            break;
        case CLinkWatch::RESTORED:
            m_notifier.LinkRestored();
            break;
        case CLinkWatch::NONE:
            break;
    }
}

void CMainWindow::closeEvent(QCloseEvent* pEvent) {
    if (!m_bShutDown) {
        m_bShutDown = true;
        m_tickTimer.stop();
        m_core.StopSessionClock();
        m_pMeterTimer->stop();
        if (m_pMeterWake != nullptr) {
            m_pMeterWake->setEnabled(false);
        }
        if (m_bInitialised) {
            ShutdownMainWindow(*this);
        }
        m_pTray->Remove();
        emit closed();
    }
    pEvent->accept();
}

void CMainWindow::changeEvent(QEvent* pEvent) {
    QWidget::changeEvent(pEvent);
    if (pEvent->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        CTrayIcon::IsAvailable()) {
        // Leave the event handler first: hiding a window in the middle of its state change
        // confuses some window managers.
        QMetaObject::invokeMethod(this, &CMainWindow::HideToTray, Qt::QueuedConnection);
    }
}

void CMainWindow::OnInit() {
    if (!m_bInitialised && !m_bShutDown) {
        // Looked at before the settings are read: nothing has written the file yet.
        const bool bFirstStart =
            m_bWelcomeOnFirstStart && !QFileInfo::exists(QString::fromLatin1(IDS_INI_FILE));
        InitMainWindow(*this);
        m_bInitialised = true;
        StartPushToTalk();
        if (bFirstStart) {
            DebugLog("first start: the connection settings open with a welcome");
            // After the start-up checks the program queued, so their boxes come first.
            QMetaObject::invokeMethod(
                this, [this] { OnSettings(UiText(IDS_FIRST_START)); }, Qt::QueuedConnection);
        }
    }
}

void CMainWindow::OnCommand(int nId) {
    switch (nId) {
        case IDC_ONAIR:
            m_core.ToggleOnAir(false);
            break;
        case IDC_LISTEN:
            ToggleListen(false);
            break;
        case IDC_REC:
            m_core.ToggleRecording(false);
            break;
        case IDC_SETTINGS:
            OnSettings();
            break;
        default:
            break;
    }
}

void CMainWindow::OnSettings(const QString& szWelcome) {
    if (m_bShutDown) {
        return;
    }
    CConnectDialog dialog(m_core, this);
    if (!szWelcome.isEmpty()) {
        dialog.ShowWelcome(szWelcome);
    }
    if (dialog.exec() == QDialog::Accepted) {
        StartPushToTalk();  // the key may have changed
    }
}

void CMainWindow::StartPushToTalk() {
    m_pPtt->Start();
    if (const QString szProblem = m_pPtt->Problem(); !szProblem.isEmpty()) {
        ShowMessageBox(this, EMessageIcon::Warning, QString(), szProblem);
    }
}

void CMainWindow::HideToTray() {
    if (!(windowState() & Qt::WindowMinimized)) {
        return;
    }
    m_pTray->Add();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
}

void CMainWindow::RestoreFromTray() {
    m_pTray->Remove();
    showNormal();
    raise();
    activateWindow();
}

void CMainWindow::OnMeterWake() {
    uint64_t nCount = 0;
    [[maybe_unused]] const ssize_t n = read(m_link.MeterWakeFd(), &nCount, sizeof nCount);
    if (!m_bShutDown && !m_pMeterTimer->isActive()) {
        m_anMeterQuietRounds[0] = m_anMeterQuietRounds[1] = 0;
        m_pMeterTimer->start();
    }
}

void CMainWindow::RefreshMeters() {
    bool bAtRest = true;
    int i = 0;
    for (int nId : {IDC_MIC_METER, IDC_SPK_METER}) {
        const int nPeak = m_link.TakeMeter(nId);
        QProgressBar* pMeter = Meter(nId);
        if (nPeak >= 0) {
            pMeter->setValue(nPeak);  // repaints only when the bar's length changes
            m_anMeterQuietRounds[i] = 0;
            bAtRest = false;
        } else if (++m_anMeterQuietRounds[i] >= METER_FALL_ROUNDS) {
            if (pMeter->value() != 0) {
                pMeter->setValue(0);
            }
        } else {
            bAtRest = false;
        }
        ++i;
    }
    // Both meters stand at zero: no more wake-ups until a peak arrives.
    if (bAtRest && m_pMeterWake != nullptr && m_link.RestMeters()) {
        m_pMeterTimer->stop();
    }
}
