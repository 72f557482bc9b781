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

bool ReadOnOff(const char* pszKey, int nDefault) {
    return g_IniFile.ReadInt(pszKey, nDefault) != 0;
}

int ReadSigned(const char* pszKey, int nDefault) {
    return static_cast<int>(g_IniFile.ReadInt(pszKey, nDefault));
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
    Tell("設定を保存できません (talvane.ini): " + szReason, EMessageIcon::Warning);
}

// RemotePort as saved: a number in 0..65535, or the default with a message.
int ReadRemotePort() {
    std::string szValue;
    if (!g_IniFile.ReadRaw(KEY_REMOTE_PORT, szValue)) {
        return DEFAULT_PORT;
    }
    int nPort = 0;
    if (ParsePortSetting(szValue, nPort)) {
        return nPort;
    }
    Tell("talvane.ini の RemotePort \"" + Cp932ToUtf8(szValue) +
             "\" はポート番号ではありません (0..65535)。" + std::to_string(DEFAULT_PORT) +
             " を使います。",
         EMessageIcon::Warning);
    return DEFAULT_PORT;
}

void StartNetwork(CUdpSocket& socket) {
    socket.SetSecureCode(g_IniFile.ReadInt(KEY_SECURE_CODE, 0));
    ApplySecureMode(socket, ReadPassphraseSetting(), socket.GetSecureCode());
    char szHost[256];
    g_IniFile.ReadString(KEY_REMOTE_HOST, szHost, sizeof szHost, "localhost");
    const int nPort = ReadRemotePort();
    // A saved host that does not resolve now is reported; this machine stands in meanwhile,
    // and the saved name stays as it is.
    if (CUdpSocket::Resolve(szHost) == 0) {
        Tell("リモートホスト \"" + Cp932ToUtf8(szHost) +
                 "\" が見つかりません。localhost に接続します。",
             EMessageIcon::Warning);
        socket.SetRemote("localhost", nPort);
    } else {
        socket.SetRemote(szHost, nPort);
    }
    const bool bBind = ReadOnOff(KEY_SOCKET_BIND, DEFAULT_PORT);
    socket.Start(bBind ? nPort : 0);
}

// Codec=adpcm|mp3|opus; without it (older files) UseGogo picks MP3 or ADPCM. MP3 needs the
// encoder library; without it ADPCM is sent.
void ReadCodecSetting(CSessionContext& session) {
    char szCodec[16];
    g_IniFile.ReadString(KEY_CODEC, szCodec, sizeof szCodec, "");
    const std::string_view codec(szCodec);
    const bool bMp3 = codec.empty() ? ReadOnOff(KEY_USE_GOGO, 0) : codec == "mp3";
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
    const bool bAutoListen = ReadOnOff(KEY_AUTO_LISTEN, 1);
    if (bAutoListen) {
        wnd.SetButton(IDC_LISTEN, true);
    }
    wnd.Core().Session().m_bOnAir = ReadOnOff(KEY_AUTO_ONAIR, 1);
    wnd.Core().Session().m_bListen = bAutoListen;
    wnd.Core().Session().m_bRecording = false;
    // The saved ONAIR state never starts sending: ONAIR always starts off.
    wnd.Core().StopOnAir();
    if (wnd.Core().Session().m_bListen) {
        wnd.Link().PostButtonCheck(IDC_LISTEN, true);
    }
}

void InitVolumes(CMainWindow& wnd) {
    // A value outside the slider's range is used unchanged for the gain until the slider moves;
    // placing the thumb is not a move, so the slider's notification stays blocked here.
    wnd.Core().Session().m_nSpkVolume = ReadSigned(KEY_VOLUME_SPK, DEFAULT_VOLUME);
    wnd.Core().Session().m_nMicVolume = ReadSigned(KEY_VOLUME_MIC, DEFAULT_VOLUME);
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
    wnd.Core().Session().m_bServerMode = ReadOnOff(KEY_SERVER_MODE, 0);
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
    g_IniFile.ReportUnsavable();
    QList<QRect> screens;
    for (const QScreen* pScreen : QGuiApplication::screens()) {
        screens.append(pScreen->availableGeometry());
    }
    wnd.move(ClampWindowPosition(QPoint(ReadSigned(KEY_WINDOW_X, 0), ReadSigned(KEY_WINDOW_Y, 0)),
                                 wnd.frameGeometry().size(), screens));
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
    g_IniFile.WriteInt(KEY_VOLUME_MIC, wnd.Slider(IDC_MIC_SLIDER)->value());
    g_IniFile.WriteInt(KEY_VOLUME_SPK, wnd.Slider(IDC_SPK_SLIDER)->value());
    // What was configured, never an address learned from a datagram.
    const sockaddr_in addr = core.Socket().GetConfiguredRemote();
    unsigned char abAddr[4];
    std::memcpy(abAddr, &addr.sin_addr.s_addr, sizeof abAddr);
    g_IniFile.WriteInt(KEY_REMOTE_IP, RemoteIpSetting(abAddr));
    g_IniFile.WriteInt(KEY_REMOTE_PORT, ntohs(addr.sin_port));
    g_IniFile.WriteInt(KEY_SECURE_CODE, static_cast<int>(core.Socket().GetSecureCode()));
    // The outer rectangle's corner, also while the window is hidden in the tray.
    g_IniFile.WriteInt(KEY_WINDOW_X, wnd.pos().x());
    g_IniFile.WriteInt(KEY_WINDOW_Y, wnd.pos().y());
    g_IniFile.WriteInt(KEY_AUTO_ONAIR, wnd.Link().IsButtonDown(IDC_ONAIR) ? 1 : 0);
    g_IniFile.WriteInt(KEY_AUTO_LISTEN, wnd.Link().IsButtonDown(IDC_LISTEN) ? 1 : 0);
    g_IniFile.WriteString(KEY_USERNAME, core.Session().m_Texts.GetUserName().c_str());
    g_IniFile.WriteInt(KEY_SERVER_MODE, wnd.Core().Session().m_bServerMode ? 1 : 0);
    g_IniFile.WriteInt(KEY_USE_GOGO, wnd.Core().Session().m_bUseGogo ? 1 : 0);
    g_IniFile.WriteString(KEY_CODEC, CodecSettingName(wnd.Core().Session()));
    g_IniFile.WriteInt(KEY_CLEAN_CAPTURE, wnd.Core().Session().m_bCleanCapture ? 1 : 0);
}

int RemoteIpSetting(const unsigned char (&abAddr)[4]) {
    const uint32_t n = static_cast<uint32_t>(abAddr[0]) | static_cast<uint32_t>(abAddr[1]) << 8 |
                       static_cast<uint32_t>(abAddr[2]) << 16 |
                       static_cast<uint32_t>(abAddr[3]) << 24;
    return static_cast<int>(n);
}

bool ParsePortSetting(std::string_view szText, int& nPort) {
    while (!szText.empty() && (szText.front() == ' ' || szText.front() == '\t')) {
        szText.remove_prefix(1);
    }
    while (!szText.empty() && (szText.back() == ' ' || szText.back() == '\t')) {
        szText.remove_suffix(1);
    }
    int n = 0;
    const char* pEnd = szText.data() + szText.size();
    const auto result = std::from_chars(szText.data(), pEnd, n);
    if (szText.empty() || szText.front() < '0' || szText.front() > '9' ||
        result.ec != std::errc() || result.ptr != pEnd || n > 65535) {
        return false;
    }
    nPort = n;
    return true;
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
