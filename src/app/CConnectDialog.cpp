#include "CConnectDialog.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <charconv>
#include <cstring>

#include "AppGlobals.h"
#include "AppStrings.h"
#include "CPushToTalk.h"
#include "CUdpSocket.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "DeviceSettings.h"
#include "DialogUnits.h"
#include "IAppCore.h"
#include "MessageBox.h"
#include "NatSetup.h"
#include "PublicAddressQuery.h"
#include "SecureMode.h"
#include "SessionContext.h"
#include "Settings.h"
#include "UiTranslation.h"
#include "WaveDeviceChoice.h"
#include "ui_ConnectDialog.h"

namespace {

constexpr size_t HOST_TEXT_BYTES = 255;  // bytes of the host text
constexpr size_t USER_NAME_BYTES = 16;   // bytes of the user name
// The codec choice's items, in the order of the form.
constexpr int CODEC_ITEM_ADPCM = 0;
constexpr int CODEC_ITEM_MP3 = 1;
constexpr int CODEC_ITEM_OPUS = 2;
// How often the open dialog looks whether a sound device came or went (a counter read).
constexpr int DEVICE_POLL_MS = 500;

QString FromCp932(const std::string& sz) {
    return QString::fromStdString(Cp932ToUtf8(sz));
}

std::string ToCp932(const QString& sz) {
    return Utf8ToCp932(sz.toStdString());
}

// The list under its first item (the system default, from the form): the backend's devices by
// the names people see, each carrying the name it is saved by, and szChosen selected, listed
// even while it is gone so that OK does not forget it.
void FillDeviceList(QComboBox* pList, EWaveDir eDir, const QString& szChosen) {
    while (pList->count() > 1) {
        pList->removeItem(1);
    }
    std::vector<SWaveDeviceEntry> aEntries;
    WaveListDeviceEntries(DefaultWaveBackend(), eDir, aEntries);
    for (const SWaveDeviceEntry& entry : aEntries) {
        pList->addItem(QString::fromStdString(entry.szLabel), QString::fromStdString(entry.szName));
    }
    if (szChosen.isEmpty()) {
        pList->setCurrentIndex(0);
        return;
    }
    if (pList->findData(szChosen) < 0) {
        pList->addItem(szChosen, szChosen);
    }
    pList->setCurrentIndex(pList->findData(szChosen));
}

std::string ChosenDevice(const QComboBox* pList) {
    return pList->currentData().toString().toStdString();
}

// The characters of the text that code page 932 cannot hold (the name is sent and saved in it),
// each once, in their order.
QStringList CharactersNotInCp932(const QString& szText) {
    QStringList aMissing;
    for (char32_t c : szText.toUcs4()) {
        const QString szChar = QString::fromUcs4(&c, 1);
        const std::string szUtf8 = szChar.toStdString();
        if (Cp932ToUtf8(Utf8ToCp932(szUtf8)) != szUtf8 && !aMissing.contains(szChar)) {
            aMissing += szChar;
        }
    }
    return aMissing;
}

// The nearest spelling code page 932 holds: accents taken off their letters, the rest of what
// it cannot hold left out.
QString NearestCp932Spelling(const QString& szText) {
    QString szNear;
    for (QChar c : szText.normalized(QString::NormalizationForm_KD)) {
        if (c.category() != QChar::Mark_NonSpacing) {
            szNear += c;
        }
    }
    const QStringList aMissing = CharactersNotInCp932(szNear);
    QString szKept;
    for (char32_t c : szNear.toUcs4()) {
        const QString szChar = QString::fromUcs4(&c, 1);
        if (!aMissing.contains(szChar)) {
            szKept += szChar;
        }
    }
    return szKept.simplified();
}

// A key one types with: taken globally, it would be missing in every other program.
bool IsTypingKey(const QKeySequence& key) {
    if (key.isEmpty()) {
        return false;
    }
    const QKeyCombination combination = key[0];
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const Qt::Key eKey = combination.key();
    const bool bTyping = eKey == Qt::Key_Space || (eKey >= Qt::Key_A && eKey <= Qt::Key_Z) ||
                         (eKey >= Qt::Key_0 && eKey <= Qt::Key_9);
    return bTyping && (combination.keyboardModifiers() & chord) == 0;
}

// A server's port is the configured remote's port (what RemotePort saves and the next start
// binds): the configured address stays, its port becomes the one entered.
void KeepRemoteWithPort(CUdpSocket& socket, int nPort) {
    const sockaddr_in addr = socket.GetConfiguredRemote();
    char szAddr[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof szAddr);
    socket.SetRemote(szAddr, nPort);
}

// The local port the socket was last asked to bind, as the settings give it: the configured
// port when SocketBind is on, else 0 (any port).
int LocalPortSetting(CUdpSocket& socket) {
    return g_Settings.bSocketBind ? ntohs(socket.GetConfiguredRemote().sin_port) : 0;
}

}  // namespace

bool ReadUnsignedEntry(const QString& szText, uint32_t& nValue) {
    const std::string sz = szText.trimmed().toStdString();
    if (sz.empty() || sz.front() < '0' || sz.front() > '9') {
        return false;
    }
    const auto result = std::from_chars(sz.data(), sz.data() + sz.size(), nValue);
    return result.ec == std::errc() && result.ptr == sz.data() + sz.size();
}

CConnectDialog::CConnectDialog(IAppCore& core, QWidget* pOwner)
    : QDialog(pOwner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_core(core),
      m_pUi(std::make_unique<Ui::CConnectDialogForm>()) {
    m_pUi->setupUi(this);
    setFont(DialogFont());  // the layout sizes the dialog to its groups
    setModal(true);
    connect(m_pUi->IDOK, &QPushButton::clicked, this, &CConnectDialog::accept);
    connect(m_pUi->IDCANCEL, &QPushButton::clicked, this, &CConnectDialog::reject);
    connect(m_pUi->IDC_MY_IP, &QPushButton::clicked, this, &CConnectDialog::QueryPublicAddress);
    m_pUi->IDC_PTT_KEY->installEventFilter(this);
    ConnectDlgInit();
}

CConnectDialog::~CConnectDialog() = default;

bool CConnectDialog::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched != m_pUi->IDC_PTT_KEY || pEvent->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(pWatched, pEvent);
    }
    const auto* pKey = static_cast<const QKeyEvent*>(pEvent);
    // With a modifier these keys stay keys the user may choose (Ctrl+Delete, say).
    if ((pKey->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    switch (pKey->key()) {
        case Qt::Key_Escape:
            reject();
            return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            m_pUi->IDC_PTT_KEY->clear();
            return true;
        default:
            return false;
    }
}

void CConnectDialog::ShowWelcome(const QString& szText) {
    auto* pWelcome = new QLabel(szText, this);
    pWelcome->setObjectName(QStringLiteral("welcomeText"));
    pWelcome->setWordWrap(true);
    pWelcome->setAccessibleName(szText);
    SetChildFont(pWelcome);
    m_pUi->dialogLayout->insertWidget(0, pWelcome);
}

void CConnectDialog::ConnectDlgInit() {
    for (QWidget* pChild : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        SetChildFont(pChild);
    }
    const SSettings& settings = g_Settings;
    m_pUi->IDC_REMOTE_HOST->setText(FromCp932(settings.szRemoteHost.value_or("")));
    // The port the settings name (a server's own port), never one learned from a datagram.
    const sockaddr_in addr = m_core.Socket().GetConfiguredRemote();
    m_pUi->IDC_PORT->setText(QString::number(ntohs(addr.sin_port)));
    m_pUi->IDC_SECURE_CODE->setText(QString::number(settings.nSecureCode));
    m_szLoadedPassphrase = settings.szPassphrase;
    m_pUi->IDC_PASSPHRASE->setText(QString::fromStdString(m_szLoadedPassphrase));
    m_pUi->IDC_USERNAME->setText(FromCp932(m_core.Session().m_Texts.GetUserName()));
    m_pUi->IDC_SERVER_MODE->setChecked(m_core.Session().m_bServerMode.load());
    m_pUi->IDC_SOCKET_BIND->setChecked(settings.bSocketBind);
    const bool bEncoder = m_core.Session().m_bEncoderAvailable.load();
    // MP3 is offered only with the encoder library, as before.
    if (auto* pModel = qobject_cast<QStandardItemModel*>(m_pUi->IDC_CODEC->model())) {
        pModel->item(CODEC_ITEM_MP3)->setEnabled(bEncoder);
    }
    int nCodec = CODEC_ITEM_ADPCM;
    if (m_core.Session().m_bUseOpus.load()) {
        nCodec = CODEC_ITEM_OPUS;
    } else if (bEncoder && m_core.Session().m_bUseGogo.load()) {
        nCodec = CODEC_ITEM_MP3;
    }
    m_pUi->IDC_CODEC->setCurrentIndex(nCodec);
    m_pUi->IDC_CLEAN_CAPTURE->setChecked(m_core.Session().m_bCleanCapture.load());
    m_pUi->IDC_PTT_KEY->setKeySequence(
        QKeySequence::fromString(QString::fromLatin1(settings.szPttKey)));
    m_pUi->IDC_PTT_TOGGLE->setChecked(settings.bPttToggle);
    m_nDeviceGeneration = DefaultWaveBackend().DeviceGeneration();
    FillDeviceList(m_pUi->IDC_CAPTURE_DEVICE, EWaveDir::In,
                   QString::fromStdString(WaveDeviceChoice(EWaveDir::In)));
    FillDeviceList(m_pUi->IDC_PLAYBACK_DEVICE, EWaveDir::Out,
                   QString::fromStdString(WaveDeviceChoice(EWaveDir::Out)));
    auto* pTimer = new QTimer(this);
    connect(pTimer, &QTimer::timeout, this, &CConnectDialog::RefreshDevices);
    pTimer->start(DEVICE_POLL_MS);
}

void CConnectDialog::RefreshDevices() {
    const uint32_t nGeneration = DefaultWaveBackend().DeviceGeneration();
    if (nGeneration == m_nDeviceGeneration) {
        return;
    }
    m_nDeviceGeneration = nGeneration;
    for (auto [pList, eDir] : {std::pair{m_pUi->IDC_CAPTURE_DEVICE, EWaveDir::In},
                               std::pair{m_pUi->IDC_PLAYBACK_DEVICE, EWaveDir::Out}}) {
        FillDeviceList(pList, eDir, pList->currentData().toString());
    }
}

void CConnectDialog::accept() {
    if (ConnectDlgApply()) {
        QDialog::accept();
    }
}

bool CConnectDialog::ConnectDlgApply() {
    const std::string szHost =
        std::string(CutCp932(ToCp932(m_pUi->IDC_REMOTE_HOST->text()), HOST_TEXT_BYTES));
    // The role changes only once every entry has been accepted: a refused OK followed by
    // Cancel leaves the role as it was.
    const bool bServerMode = m_pUi->IDC_SERVER_MODE->isChecked();
    bool bBind = m_pUi->IDC_SOCKET_BIND->isChecked();
    if (bServerMode && !bBind) {
        ShowMessageBox(this, EMessageIcon::Information, QString(), UiText(IDS_SERVER_PORT_FIXED));
        bBind = true;
    }
    uint32_t nPort = 0;
    if (!ReadUnsignedEntry(m_pUi->IDC_PORT->text(), nPort) || nPort > 65535) {
        ShowMessageBox(this, EMessageIcon::Warning, QString(), UiText(IDS_BAD_PORT));
        return false;
    }
    uint32_t nCode = 0;
    if (!ReadUnsignedEntry(m_pUi->IDC_SECURE_CODE->text(), nCode)) {
        ShowMessageBox(this, EMessageIcon::Warning, QString(), UiText(IDS_BAD_CODE));
        return false;
    }
    // A plain letter, digit or Space is taken from every program while this one runs: the user
    // is told once, and a second OK with the same key takes it.
    const QKeySequence key = m_pUi->IDC_PTT_KEY->keySequence();
    if (IsTypingKey(key) && key != m_warnedKey) {
        m_warnedKey = key;
        ShowMessageBox(this, EMessageIcon::Warning, QString(),
                       UiText(IDS_PTT_TYPING_KEY).arg(key.toString(QKeySequence::NativeText)));
        return false;
    }
    // A name is never stored or sent with characters replaced by '?'.
    const QString szTypedName = m_pUi->IDC_USERNAME->text();
    if (const QStringList aMissing = CharactersNotInCp932(szTypedName); !aMissing.isEmpty()) {
        ShowMessageBox(
            this, EMessageIcon::Warning, QString(),
            UiText(IDS_NAME_NOT_CP932)
                .arg(aMissing.join(QStringLiteral(" ")), NearestCp932Spelling(szTypedName)));
        m_pUi->IDC_USERNAME->setFocus();
        return false;
    }
    // Nor a passphrase: stored mangled, it would give another key at the next start. The
    // characters are not named, as the field hides them.
    // An untouched field keeps the settings' bytes: shown, bytes of a hand-edited file that are
    // no UTF-8 became U+FFFD, and saving that would change the key nobody asked to change.
    const QString szField = m_pUi->IDC_PASSPHRASE->text();
    const std::string szPassphrase = szField == QString::fromStdString(m_szLoadedPassphrase)
                                         ? m_szLoadedPassphrase
                                         : CleanPassphrase(szField.toStdString());
    if (!PassphraseFitsSettings(szPassphrase)) {
        ShowMessageBox(this, EMessageIcon::Warning, QString(), UiText(IDS_PASSPHRASE_NOT_HELD));
        m_pUi->IDC_PASSPHRASE->setFocus();
        return false;
    }
    const int nPort16 = static_cast<int>(nPort);  // 0..65535, checked above
    const int nOldLocalPort = LocalPortSetting(m_core.Socket());
    if (!bServerMode) {
        if (CUdpSocket::Resolve(szHost.c_str()) == 0) {
            ShowMessageBox(nullptr, EMessageIcon::Warning, UiText(IDS_HOST_CAPTION),
                           UiText(IDS_HOST_UNRESOLVED));
            return false;
        }
        m_core.Socket().SetRemote(szHost.c_str(), nPort16);
    } else {
        KeepRemoteWithPort(m_core.Socket(), nPort16);
    }
    m_core.Session().m_bServerMode = bServerMode;
    const std::string szFullName = ToCp932(m_pUi->IDC_USERNAME->text());
    const std::string szName = std::string(CutCp932(szFullName, USER_NAME_BYTES));
    m_core.Session().m_Texts.SetUserName(szName);
    if (szName.size() < szFullName.size()) {
        ShowMessageBox(this, EMessageIcon::Information, QString(),
                       UiText(IDS_NAME_SHORTENED).arg(FromCp932(szName)));
    }
    SSettings& settings = g_Settings;
    settings.nSecureCode = nCode;
    if (szPassphrase != m_szLoadedPassphrase) {
        settings.bPassphraseUnusable = false;  // the user set one (or emptied it) by hand
    }
    settings.szPassphrase = szPassphrase;
    settings.szRemoteHost = szHost;
    settings.bSocketBind = bBind;
    ApplySecureSettings(m_core.Socket(), settings);  // derives only when either changed
    // A socket already bound where it should be stays: its clients and its peer keep it.
    const int nLocalPort = bBind ? nPort16 : 0;
    if (nLocalPort != nOldLocalPort || m_core.Socket().WaitUntilBound(0) == 0) {
        m_core.Socket().Start(nLocalPort);
        RestartNatTraversal(m_core.Socket(), m_core.Session().m_bServerMode.load(), bBind);
    }
    const int nCodec = m_pUi->IDC_CODEC->currentIndex();
    m_core.Session().m_bUseGogo =
        m_core.Session().m_bEncoderAvailable.load() && nCodec == CODEC_ITEM_MP3;
    m_core.Session().m_bUseOpus = nCodec == CODEC_ITEM_OPUS;
    // Like the codec, from the next ONAIR on.
    m_core.Session().m_bCleanCapture = m_pUi->IDC_CLEAN_CAPTURE->isChecked();
    // The push-to-talk key is saved at once; the window grabs it again after OK.
    const QString szKey = key.isEmpty() ? QString() : QKeySequence(key[0]).toString();
    settings.szPttKey = szKey.toLatin1().toStdString();
    settings.bPttToggle = m_pUi->IDC_PTT_TOGGLE->isChecked();
    // The devices are used from the next open on (the next ONAIR, the next LISTEN).
    settings.szCaptureDevice = ChosenDevice(m_pUi->IDC_CAPTURE_DEVICE);
    settings.szPlaybackDevice = ChosenDevice(m_pUi->IDC_PLAYBACK_DEVICE);
    ApplyDevices(settings.szCaptureDevice, settings.szPlaybackDevice);
    // Everything OK changed, in one replacement of the file.
    if (!SaveSettings(g_IniFile, settings, ESettingsSave::Dialog)) {
        DebugLog("settings: not saved at OK");  // why was reported once, when it happened
    }
    return true;
}

void CConnectDialog::QueryPublicAddress() {
    // What the router mapping or STUN learned is the address:port others must send to.
    const SNatState nat = CurrentNatState();
    if (const std::string szEndpoint = PublicEndpointText(nat); !szEndpoint.empty()) {
        ShowPublicAddress(szEndpoint, ReachabilityName(nat.eReach));
        return;
    }
    SAddressEchoHost host;
    if (!ParseAddressEchoHost(g_Settings.szAddressEchoHost, host)) {
        ShowMessageBox(this, EMessageIcon::Warning, UiText(IDS_MY_IP_CAPTION),
                       UiText(IDS_MY_IP_NO_HOST));
        return;
    }
    // The query may take seconds: it runs on a worker thread, so the window's timer (a server's
    // presence tick) keeps running. A dialog closed meanwhile drops the answer.
    m_pUi->IDC_MY_IP->setEnabled(false);
    setCursor(Qt::BusyCursor);
    auto* pWatcher = new QFutureWatcher<std::string>(this);
    connect(pWatcher, &QFutureWatcher<std::string>::finished, this, [this, pWatcher] {
        pWatcher->deleteLater();
        unsetCursor();
        m_pUi->IDC_MY_IP->setEnabled(true);
        ShowPublicAddress(pWatcher->result(), ReachabilityName(CurrentNatState().eReach));
    });
    pWatcher->setFuture(QtConcurrent::run([host] { return QueryPublicAddressText(host); }));
}

void CConnectDialog::ShowPublicAddress(const std::string& szAnswerCp932, const char* pszReach) {
    const QString szAddress = FromCp932(szAnswerCp932);
    QGuiApplication::clipboard()->setText(szAddress);
    // How others reach this copy: "UPnP", "NAT-PMP", "STUN only" or "not reachable".
    const QString szShown =
        *pszReach == '\0' ? szAddress : szAddress + " (" + QString::fromUtf8(pszReach) + ")";
    ShowMessageBox(this, EMessageIcon::Information, UiText(IDS_MY_IP_CAPTION),
                   UiText(IDS_MY_IP_RESULT).arg(szShown));
}
