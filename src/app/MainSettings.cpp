#include "MainSettings.h"

#include <arpa/inet.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "AppGlobals.h"
#include "AppStrings.h"
#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "CTwoStateButton.h"
#include "CUdpSocket.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "DeviceSettings.h"
#include "DialogUnits.h"
#include "IAppCore.h"
#include "SecureMode.h"
#include "SessionContext.h"
#include "Settings.h"
#include "UiTranslation.h"

namespace {

constexpr int METER_MAX = 32768;

// Says it in the log and in one message box (queued: the caller never waits).
void Tell(const std::string& szUtf8, EMessageIcon eIcon) {
    std::string szFormat;  // the log takes integer directives only
    for (char c : szUtf8) {
        szFormat += c == '%' ? std::string("%%") : std::string(1, c);
    }
    DebugLog(szFormat.c_str());
    MainWndShowMessage(Utf8ToCp932(szUtf8), eIcon);
}

void OnSettingsUnsavable(const std::string& szReason) {
    Tell(UiText(IDS_SETTINGS_UNSAVABLE).arg(QString::fromStdString(szReason)).toStdString(),
         EMessageIcon::Warning);
}

// A refused value as the user can read it: control bytes (a NUL among them) spelled out, and
// a long one cut.
QString ShownValue(const std::string& szValueCp932) {
    constexpr size_t MAX_SHOWN = 40;
    std::string szShown;
    for (size_t i = 0; i < szValueCp932.size() && i < MAX_SHOWN; ++i) {
        const unsigned char c = static_cast<unsigned char>(szValueCp932[i]);
        if (c < 0x20 || c == 0x7F) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\x%02X", c);
            szShown += szEscape;
        } else {
            szShown += static_cast<char>(c);
        }
    }
    QString sz = QString::fromStdString(Cp932ToUtf8(szShown));
    if (szValueCp932.size() > MAX_SHOWN) {
        sz += QStringLiteral("… (%1 bytes)").arg(szValueCp932.size());
    }
    return sz;
}

void OnBadSetting(const char* pszKey, const std::string& szValue, int64_t nMin, int64_t nMax,
                  int64_t nUsed) {
    Tell(UiText(IDS_BAD_SETTING)
             .arg(QString::fromLatin1(pszKey), ShownValue(szValue), QString::number(nMin),
                  QString::number(nMax), QString::number(nUsed))
             .toStdString(),
         EMessageIcon::Warning);
}

void StartNetwork(CUdpSocket& socket, const SSettings& settings) {
    ApplySecureSettings(socket, settings);
    const std::string szHost = settings.szRemoteHost.value_or("localhost");
    const int nPort = settings.nRemotePort;
    // A saved host that does not resolve now is reported; this machine stands in meanwhile,
    // and the saved name stays as it is. A server sends to no configured host: nothing to say.
    if (CUdpSocket::Resolve(szHost.c_str()) == 0) {
        if (!settings.bServerMode) {
            Tell(UiText(IDS_HOST_NOT_FOUND)
                     .arg(QString::fromStdString(Cp932ToUtf8(szHost)))
                     .toStdString(),
                 EMessageIcon::Warning);
        }
        socket.SetRemote("localhost", nPort);
    } else {
        socket.SetRemote(szHost.c_str(), nPort);
    }
    socket.Start(settings.bSocketBind ? nPort : 0);
}

// MP3 needs the encoder library; without it ADPCM is sent.
void ApplyCodecSetting(CSessionContext& session, ECodecChoice eCodec) {
    session.m_bUseGogo = session.m_bEncoderAvailable.load() && eCodec == ECodecChoice::Mp3;
    session.m_bUseOpus = eCodec == ECodecChoice::Opus;
}

// The codec as the session sends it: MP3 chosen without its encoder is saved as ADPCM.
ECodecChoice SessionCodec(const CSessionContext& session) {
    if (session.m_bUseOpus.load()) {
        return ECodecChoice::Opus;
    }
    return session.m_bUseGogo.load() ? ECodecChoice::Mp3 : ECodecChoice::Adpcm;
}

void InitControls(CMainWindow& wnd, const SSettings& settings) {
    for (int nId : {IDC_SPK_METER, IDC_MIC_METER}) {
        wnd.Meter(nId)->setRange(0, METER_MAX);
    }
    for (int nId : {IDC_SPK_SLIDER, IDC_MIC_SLIDER}) {
        wnd.Slider(nId)->setRange(0, VOLUME_MAX);
    }
    if (settings.bAutoListen) {
        wnd.SetButton(IDC_LISTEN, true);
    }
    wnd.Core().Session().m_bOnAir = settings.bAutoOnair;
    wnd.Core().Session().m_bListen = settings.bAutoListen;
    wnd.Core().Session().m_bRecording = false;
    // The saved ONAIR state never starts sending: ONAIR always starts off.
    wnd.Core().StopOnAir();
    if (wnd.Core().Session().m_bListen) {
        wnd.Link().PostButtonCheck(IDC_LISTEN, true);
    }
}

void InitVolumes(CMainWindow& wnd, const SSettings& settings) {
    // A value outside the slider's range is refused: the gain is always what the slider shows
    // and what shutdown saves. Placing the thumb is not a move: its notification stays blocked.
    wnd.Core().Session().m_nSpkVolume = settings.nVolumeSpk;
    wnd.Core().Session().m_nMicVolume = settings.nVolumeMic;
    for (int nId : {IDC_SPK_SLIDER, IDC_MIC_SLIDER}) {
        QSlider* pSlider = wnd.Slider(nId);
        const QSignalBlocker block(pSlider);
        pSlider->setValue(nId == IDC_SPK_SLIDER ? wnd.Core().Session().m_nSpkVolume.load()
                                                : wnd.Core().Session().m_nMicVolume.load());
    }
}

void InitIdentity(CMainWindow& wnd, const SSettings& settings) {
    wnd.Core().Session().m_Texts.SetUserName(settings.szUserName);
    wnd.Core().Session().m_bServerMode = settings.bServerMode;
    wnd.Core().Session().m_bEncoderAvailable = wnd.Core().IsEncoderLoaded();
    if (wnd.Core().Session().m_bEncoderAvailable) {
        wnd.Core().OpenEncoder(MP3_KBPS);
    }
    ApplyCodecSetting(wnd.Core().Session(), settings.eCodec);
    wnd.Core().Session().m_bCleanCapture = settings.bCleanCapture;
    wnd.Core().OpenDecoder(MP3_KBPS);
}

}  // namespace

void InitMainWindow(CMainWindow& wnd) {
    for (QWidget* pChild : wnd.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        SetChildFont(pChild);
    }
    wnd.Link().Attach(&wnd);
    SetMainWindow(&wnd.Link());
    wnd.Core().Session().m_ClientList.ClearPresence();
    wnd.Core().ClearPresence();
    wnd.setWindowTitle(TranslateCoreText(QString::fromStdString(Cp932ToUtf8(AppTitle()))));
    wnd.StartPresenceTick();
    g_IniFile.Init(IDS_INI_FILE, Utf8ToCp932(IDS_INI_SECTION).c_str());
    g_IniFile.SetFailureHandler(OnSettingsUnsavable);
    g_IniFile.KeepPrivate(KEY_PASSPHRASE);
    g_IniFile.SetBadValueHandler(OnBadSetting);
    g_IniFile.ReportUnsavable();
    g_Settings = LoadSettings(g_IniFile);
    const SSettings& settings = g_Settings;
    QList<QRect> screens;
    for (const QScreen* pScreen : QGuiApplication::screens()) {
        screens.append(pScreen->availableGeometry());
    }
    // WindowX and WindowY are the client area's corner, saved and restored alike: the frame's
    // size is not known before the window manager has framed the window, and a position taken
    // as the frame's on one side and the client's on the other moves the window every start.
    const QPoint saved(settings.nWindowX, settings.nWindowY);
    wnd.setGeometry(QRect(ClampWindowPosition(saved, wnd.size(), screens), wnd.size()));
    StartNetwork(wnd.Core().Socket(), settings);
    InitControls(wnd, settings);
    InitVolumes(wnd, settings);
    InitIdentity(wnd, settings);
    ApplySavedDevices();
    // The recording file stays closed until REC is pressed.
}

void ShutdownMainWindow(CMainWindow& wnd) {
    IAppCore& core = wnd.Core();
    core.StopCapture();
    core.Socket().PostQuit();
    core.StopRecording();
    // What was configured, never an address learned from a datagram.
    const sockaddr_in addr = core.Socket().GetConfiguredRemote();
    unsigned char abAddr[4];
    std::memcpy(abAddr, &addr.sin_addr.s_addr, sizeof abAddr);
    const CSessionContext& session = core.Session();
    SSettings& settings = g_Settings;
    settings.nVolumeMic = wnd.Slider(IDC_MIC_SLIDER)->value();
    settings.nVolumeSpk = wnd.Slider(IDC_SPK_SLIDER)->value();
    settings.nRemoteIp = RemoteIpSetting(abAddr);
    settings.nRemotePort = ntohs(addr.sin_port);
    // The client area's corner, as it was restored; also while hidden in the tray.
    settings.nWindowX = wnd.geometry().x();
    settings.nWindowY = wnd.geometry().y();
    settings.bAutoOnair = wnd.Link().IsButtonDown(IDC_ONAIR);
    settings.bAutoListen = wnd.Link().IsButtonDown(IDC_LISTEN);
    settings.szUserName = session.m_Texts.GetUserName();
    settings.bServerMode = session.m_bServerMode.load();
    settings.bUseGogo = session.m_bUseGogo.load();
    settings.eCodec = SessionCodec(session);
    settings.bCleanCapture = session.m_bCleanCapture.load();
    // One replacement of the file: a kill while saving leaves the old settings or the new ones.
    const CResult saved = SaveSettings(g_IniFile, settings, ESettingsSave::Exit);
    if (!saved) {
        DebugLog("settings: not saved at exit");  // why was reported once, when it happened
    }
}

int RemoteIpSetting(const unsigned char (&abAddr)[4]) {
    const uint32_t n = static_cast<uint32_t>(abAddr[0]) | static_cast<uint32_t>(abAddr[1]) << 8 |
                       static_cast<uint32_t>(abAddr[2]) << 16 |
                       static_cast<uint32_t>(abAddr[3]) << 24;
    return static_cast<int>(n);
}

QPoint ClampWindowPosition(const QPoint& pos, const QSize& size, const QList<QRect>& screens) {
    const QRect window(pos, size);
    for (const QRect& screen : screens) {
        // Enough of the title bar on a screen to take hold of the window: it stays where it was.
        const QRect titleBar(pos, QSize(std::max(size.width(), 1), 24));
        const QRect visible = screen.intersected(titleBar);
        if (visible.width() >= std::min(64, titleBar.width()) && visible.height() >= 8) {
            return pos;
        }
    }
    if (screens.isEmpty()) {
        return pos;
    }
    // Off every screen (saved on a larger or a missing one): onto the nearest corner of the first.
    const QRect& screen = screens.front();
    const int nX = std::clamp(window.x(), screen.left(),
                              std::max(screen.left(), screen.right() + 1 - window.width()));
    const int nY = std::clamp(window.y(), screen.top(),
                              std::max(screen.top(), screen.bottom() + 1 - window.height()));
    return QPoint(nX, nY);
}
