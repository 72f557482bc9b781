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
#include "UiTranslation.h"

namespace {

constexpr int METER_MAX = 32768;
constexpr int SLIDER_MAX = 48;
constexpr int DEFAULT_VOLUME = 24;

bool ReadOnOff(const char* pszKey, bool bDefault) {
    return g_IniFile.ReadOnOff(pszKey, bDefault);
}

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

void StartNetwork(CUdpSocket& socket) {
    // Saved as a signed number ("%d"), typed as an unsigned one: either spelling of 32 bits.
    socket.SetSecureCode(
        static_cast<uint32_t>(g_IniFile.ReadChecked(KEY_SECURE_CODE, INT32_MIN, UINT32_MAX, 0)));
    ApplySecureMode(socket, ReadPassphraseSetting(), socket.GetSecureCode());
    char szHost[256];
    g_IniFile.ReadString(KEY_REMOTE_HOST, szHost, sizeof szHost, "localhost");
    const int nPort =
        static_cast<int>(g_IniFile.ReadChecked(KEY_REMOTE_PORT, 0, 65535, DEFAULT_PORT));
    // A saved host that does not resolve now is reported; this machine stands in meanwhile,
    // and the saved name stays as it is. A server sends to no configured host: nothing to say.
    const bool bServer = ReadOnOff(KEY_SERVER_MODE, false);
    if (CUdpSocket::Resolve(szHost) == 0) {
        if (!bServer) {
            Tell(UiText(IDS_HOST_NOT_FOUND)
                     .arg(QString::fromStdString(Cp932ToUtf8(szHost)))
                     .toStdString(),
                 EMessageIcon::Warning);
        }
        socket.SetRemote("localhost", nPort);
    } else {
        socket.SetRemote(szHost, nPort);
    }
    const bool bBind = ReadOnOff(KEY_SOCKET_BIND, true);
    socket.Start(bBind ? nPort : 0);
}

// Codec=adpcm|mp3|opus; without it (older files) UseGogo picks MP3 or ADPCM. MP3 needs the
// encoder library; without it ADPCM is sent.
void ReadCodecSetting(CSessionContext& session) {
    char szCodec[16];
    g_IniFile.ReadString(KEY_CODEC, szCodec, sizeof szCodec, "");
    const std::string_view codec(szCodec);
    const bool bMp3 = codec.empty() ? ReadOnOff(KEY_USE_GOGO, false) : codec == "mp3";
    session.m_bUseGogo = session.m_bEncoderAvailable.load() && bMp3;
    session.m_bUseOpus = codec == "opus";
}

const char* CodecSettingName(const CSessionContext& session) {
    if (session.m_bUseOpus.load()) {
        return "opus";
    }
    return session.m_bUseGogo.load() ? "mp3" : "adpcm";
}

void InitControls(CMainWindow& wnd) {
    for (int nId : {IDC_SPK_METER, IDC_MIC_METER}) {
        wnd.Meter(nId)->setRange(0, METER_MAX);
    }
    for (int nId : {IDC_SPK_SLIDER, IDC_MIC_SLIDER}) {
        wnd.Slider(nId)->setRange(0, SLIDER_MAX);
    }
    const bool bAutoListen = ReadOnOff(KEY_AUTO_LISTEN, true);
    if (bAutoListen) {
        wnd.SetButton(IDC_LISTEN, true);
    }
    wnd.Core().Session().m_bOnAir = ReadOnOff(KEY_AUTO_ONAIR, true);
    wnd.Core().Session().m_bListen = bAutoListen;
    wnd.Core().Session().m_bRecording = false;
    // The saved ONAIR state never starts sending: ONAIR always starts off.
    wnd.Core().StopOnAir();
    if (wnd.Core().Session().m_bListen) {
        wnd.Link().PostButtonCheck(IDC_LISTEN, true);
    }
}

int ReadVolume(const char* pszKey) {
    return static_cast<int>(g_IniFile.ReadChecked(pszKey, 0, SLIDER_MAX, DEFAULT_VOLUME));
}

// A window corner far off any screen is still a number the clamp below can bring back.
int ReadWindowCoordinate(const char* pszKey) {
    constexpr int64_t LIMIT = 1 << 20;
    return static_cast<int>(g_IniFile.ReadChecked(pszKey, -LIMIT, LIMIT, 0));
}

void InitVolumes(CMainWindow& wnd) {
    // A value outside the slider's range is refused: the gain is always what the slider shows
    // and what shutdown saves. Placing the thumb is not a move: its notification stays blocked.
    wnd.Core().Session().m_nSpkVolume = ReadVolume(KEY_VOLUME_SPK);
    wnd.Core().Session().m_nMicVolume = ReadVolume(KEY_VOLUME_MIC);
    for (int nId : {IDC_SPK_SLIDER, IDC_MIC_SLIDER}) {
        QSlider* pSlider = wnd.Slider(nId);
        const QSignalBlocker block(pSlider);
        pSlider->setValue(nId == IDC_SPK_SLIDER ? wnd.Core().Session().m_nSpkVolume.load()
                                                : wnd.Core().Session().m_nMicVolume.load());
    }
}

void InitIdentity(CMainWindow& wnd) {
    // The 16 bytes of a name and one more, so that SetUserName cuts on a character boundary.
    char szName[USER_NAME_SIZE + 1];
    g_IniFile.ReadString(KEY_USERNAME, szName, sizeof szName, "unnamed");
    wnd.Core().Session().m_Texts.SetUserName(szName);
    wnd.Core().Session().m_bServerMode = ReadOnOff(KEY_SERVER_MODE, false);
    wnd.Core().Session().m_bEncoderAvailable = wnd.Core().IsEncoderLoaded();
    if (wnd.Core().Session().m_bEncoderAvailable) {
        wnd.Core().OpenEncoder(MP3_KBPS);
    }
    ReadCodecSetting(wnd.Core().Session());
    wnd.Core().Session().m_bCleanCapture = ReadOnOff(KEY_CLEAN_CAPTURE, 1);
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
    QList<QRect> screens;
    for (const QScreen* pScreen : QGuiApplication::screens()) {
        screens.append(pScreen->availableGeometry());
    }
    // WindowX and WindowY are the client area's corner, saved and restored alike: the frame's
    // size is not known before the window manager has framed the window, and a position taken
    // as the frame's on one side and the client's on the other moves the window every start.
    const QPoint saved(ReadWindowCoordinate(KEY_WINDOW_X), ReadWindowCoordinate(KEY_WINDOW_Y));
    wnd.setGeometry(QRect(ClampWindowPosition(saved, wnd.size(), screens), wnd.size()));
    StartNetwork(wnd.Core().Socket());
    InitControls(wnd);
    InitVolumes(wnd);
    InitIdentity(wnd);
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
    CSessionContext& session = core.Session();
    // One replacement of the file: a kill while saving leaves the old settings or the new ones.
    const CResult saved = g_IniFile.WriteTexts({
        Number(KEY_VOLUME_MIC, wnd.Slider(IDC_MIC_SLIDER)->value()),
        Number(KEY_VOLUME_SPK, wnd.Slider(IDC_SPK_SLIDER)->value()),
        Number(KEY_REMOTE_IP, RemoteIpSetting(abAddr)),
        Number(KEY_REMOTE_PORT, ntohs(addr.sin_port)),
        Number(KEY_SECURE_CODE, static_cast<int>(core.Socket().GetSecureCode())),
        // The client area's corner, as it was restored; also while hidden in the tray.
        Number(KEY_WINDOW_X, wnd.geometry().x()),
        Number(KEY_WINDOW_Y, wnd.geometry().y()),
        Number(KEY_AUTO_ONAIR, wnd.Link().IsButtonDown(IDC_ONAIR) ? 1 : 0),
        Number(KEY_AUTO_LISTEN, wnd.Link().IsButtonDown(IDC_LISTEN) ? 1 : 0),
        Cp932Text(KEY_USERNAME, session.m_Texts.GetUserName()),
        Number(KEY_SERVER_MODE, session.m_bServerMode ? 1 : 0),
        Number(KEY_USE_GOGO, session.m_bUseGogo ? 1 : 0),
        Cp932Text(KEY_CODEC, CodecSettingName(session)),
        Number(KEY_CLEAN_CAPTURE, session.m_bCleanCapture ? 1 : 0),
    });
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
