// The connection settings dialog driven through its controls: what it shows when it opens, the
// checks of OK in their order with their message boxes (a table), what an accepted OK applies
// and saves, and that Cancel changes nothing.

#include <arpa/inet.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <optional>

#include "AppGlobals.h"
#include "CConnectDialog.h"
#include "Cp932.h"
#include "DeviceSettings.h"
#include "FakeAppCore.h"
#include "MessageRecorder.h"
#include "SecureMode.h"
#include "SessionTexts.h"
#include "Settings.h"
#include "TempDir.h"
#include "UdpPeer.h"
#include "WaveDeviceChoice.h"

namespace {

// A host name under the reserved .invalid domain, which does not resolve, so the client-role host
// check has a name it must refuse.
constexpr const char* UNRESOLVABLE = "no-such-host.invalid";
// Network byte order, so it compares directly with sin_addr.s_addr; it is the remote that init
// sets, so every refused row expects it unchanged.
const uint32_t LOOPBACK = htonl(0x7F000001);
// In network byte order like LOOPBACK, for the one client-role row that moves the remote to a new
// address.
const uint32_t TEN_ONE = htonl(0x0A000001);  // 10.0.0.1, never sent to

// Builds an expected message box as one string: icon word, "owned" or "-", caption and text joined
// by '|'. A whole box then compares as one value, and a QStringList of them also checks the order
// the boxes came in. Any icon that is neither Warning nor Information becomes "error".
QString Box(EMessageIcon eIcon, bool bOwned, const char* pszCaption, const char* pszText) {
    const char* pszIcon = eIcon == EMessageIcon::Warning       ? "warning"
                          : eIcon == EMessageIcon::Information ? "information"
                                                               : "error";
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QString::fromLatin1(pszIcon), bOwned ? QStringLiteral("owned") : QStringLiteral("-"),
             QString::fromUtf8(pszCaption), QString::fromUtf8(pszText));
}

// Formats a box the recorder caught in exactly the same form as Box, so the seen and expected
// lists compare directly; the two icon mappings must stay in step or every comparison fails.
QString Recorded(const SRecordedBox& box) {
    const char* pszIcon = box.eIcon == EMessageIcon::Warning       ? "warning"
                          : box.eIcon == EMessageIcon::Information ? "information"
                                                                   : "error";
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QString::fromLatin1(pszIcon),
             box.bOwned ? QStringLiteral("owned") : QStringLiteral("-"), box.szCaption, box.szText);
}

// The warning expected for every refused port: owned, with an empty caption.
const QString PORT_BOX = Box(EMessageIcon::Warning, true, "", "正しいポート番号を入力してください");
const QString CODE_BOX = Box(EMessageIcon::Warning, true, "", "正しい暗証番号を入力してください");
// The only expected box that is not owned and has a caption; it is expected only for an
// unresolvable host in the client role.
const QString HOST_BOX = Box(EMessageIcon::Warning, false, "GetHostByName",
                             "ホスト名が解決できません。\n正しいホスト名を入力してください。");
// An information box, not a refusal: in the table it comes before the port check, and its row is
// still accepted.
const QString SERVER_BOX =
    Box(EMessageIcon::Information, true, "", "サーバモード時はポート番号は固定されます。");

// Expected box for a shortened user name; pszCut is the name after the cut, e.g.
// "abcdefghijklmnopq" (17 bytes) is cut to "abcdefghijklmnop" (16 bytes).
QString NameBox(const char* pszCut) {
    return Box(
        EMessageIcon::Information, true, "",
        (std::string("ユーザ名は16バイトまでです。\n「") + pszCut + "」に縮めました。").c_str());
}

// Replaces the whole text of the named line edit: select-all then Delete empties it first, so an
// empty szText leaves the field empty. A failing QVERIFY returns from this helper only; the
// failure is recorded, but the calling test carries on.
void Type(QWidget* pDialog, const char* pszName, const QString& szText) {
    auto* pEdit = pDialog->findChild<QLineEdit*>(QString::fromLatin1(pszName));
    QVERIFY(pEdit != nullptr);
    pEdit->selectAll();
    QTest::keyClick(pEdit, Qt::Key_Delete);
    // A single character at or above 0x80 sends the whole text through the input-method commit
    // path instead of as key clicks.
    bool bAscii = true;
    for (QChar c : szText) {
        bAscii = bAscii && c.unicode() < 0x80;
    }
    if (bAscii) {
        QTest::keyClicks(pEdit, szText);
    } else {
        // Japanese arrives as an input method's commit, as typed through one.
        QInputMethodEvent event;
        event.setCommitString(szText);
        QCoreApplication::sendEvent(pEdit, &event);
    }
}

// Clicks only when the state differs, so calling it with the current state does nothing. The click
// lands near the left edge at mid-height, on the box's indicator, and the QCOMPARE confirms it
// took effect.
void Tick(QWidget* pDialog, const char* pszName, bool bOn) {
    auto* pBox = pDialog->findChild<QCheckBox*>(QString::fromLatin1(pszName));
    QVERIFY(pBox != nullptr);
    if (pBox->isChecked() != bOn) {
        QTest::mouseClick(pBox, Qt::LeftButton, Qt::NoModifier, QPoint(4, pBox->height() / 2));
    }
    QCOMPARE(pBox->isChecked(), bOn);
}

// A real mouse click, so OK and Cancel go through the button's clicked signal as they would for a
// user.
void Click(QWidget* pDialog, const char* pszName) {
    auto* pButton = pDialog->findChild<QPushButton*>(QString::fromLatin1(pszName));
    QVERIFY(pButton != nullptr);
    QTest::mouseClick(pButton, Qt::LeftButton);
}

}  // namespace

// Each test function and each data row gets a fresh working directory, ini file, settings and fake
// core from init, and loses them in cleanup.
class ConnectDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before any dialog is built, so the device lists have the fixed counts that
    // soundDevicesAreListedAndSavedByName expects.
    void initTestCase() {
        // One device each way, whatever the machine has.
        qputenv("TALVANE_AUDIO", "null");
    }
    void init() {
        m_pCwd.emplace();
        g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
        g_Settings = LoadSettings(g_IniFile);
        g_Settings.nSecureCode = 5;
        m_pCore.emplace();
        m_pCore->m_ctx.m_Texts.SetUserName("unnamed");
        m_pCore->m_socket.SetRemote("127.0.0.1", 9013);
        m_pCore->m_socket.SetSecureCode(5);
    }
    // The core is destroyed before the temporary working directory goes.
    void cleanup() {
        m_pCore.reset();
        m_pCwd.reset();
    }

    // The host field comes from g_Settings, the port and code from the socket set in init, and the
    // name from the texts, converted from CP932. With server mode on and no encoder, the MP3 item
    // is disabled and ADPCM is shown.
    void opensWithTheCurrentSettings() {
        g_Settings.szRemoteHost = "saved.example";
        g_Settings.bSocketBind = false;
        m_pCore->m_ctx.m_Texts.SetUserName(Utf8ToCp932("太郎"));
        m_pCore->m_ctx.m_bServerMode = true;
        CConnectDialog dialog(*m_pCore, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("通信設定"));
        QCOMPARE(Edit(dialog, "IDC_REMOTE_HOST"), QStringLiteral("saved.example"));
        QCOMPARE(Edit(dialog, "IDC_PORT"), QStringLiteral("9013"));
        QCOMPARE(Edit(dialog, "IDC_SECURE_CODE"), QStringLiteral("5"));
        QCOMPARE(Edit(dialog, "IDC_USERNAME"), QStringLiteral("太郎"));
        QVERIFY(Check(dialog, "IDC_SERVER_MODE")->isChecked());
        QVERIFY(!Check(dialog, "IDC_SOCKET_BIND")->isChecked());
        QVERIFY(!Mp3ItemEnabled(dialog));
        QCOMPARE(Codec(dialog)->currentText(), QStringLiteral("ADPCM"));
    }

    // With the encoder present and the m_bUseGogo flag set, the MP3 item is enabled and
    // preselected at index 1. A resolvable host is typed so the client-role host check passes;
    // choosing ADPCM then clears both send flags on OK.
    void mp3IsOfferedOnlyWithTheEncoder() {
        m_pCore->m_ctx.m_bEncoderAvailable = true;
        m_pCore->m_ctx.m_bUseGogo = true;
        CConnectDialog dialog(*m_pCore, nullptr);
        QVERIFY(Mp3ItemEnabled(dialog));
        QCOMPARE(Codec(dialog)->currentIndex(), 1);
        CMessageRecorder recorder;
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
        Tick(&dialog, "IDC_SOCKET_BIND", false);
        Codec(dialog)->setCurrentIndex(0);
        Click(&dialog, "IDOK");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!m_pCore->m_ctx.m_bUseGogo);
        QVERIFY(!m_pCore->m_ctx.m_bUseOpus);
    }

    // The codec choice sets the two send flags; Opus needs no encoder library.
    void codecChoiceSetsTheSendFlags_data() {
        // Columns: whether the encoder is available, the codec index chosen, and the two send
        // flags expected after OK.
        QTest::addColumn<bool>("encoder");
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("mp3");
        QTest::addColumn<bool>("opus");
        QTest::newRow("adpcm") << true << 0 << false << false;
        QTest::newRow("mp3") << true << 1 << true << false;
        QTest::newRow("opus") << true << 2 << false << true;
        // Index 2 can be chosen and applied even when m_bEncoderAvailable is false.
        QTest::newRow("opus without encoder") << false << 2 << false << true;
    }
    // A second dialog built from the same core shows the chosen index again, so the choice
    // survives the round trip through the two flags.
    void codecChoiceSetsTheSendFlags() {
        QFETCH(bool, encoder);
        QFETCH(int, item);
        QFETCH(bool, mp3);
        QFETCH(bool, opus);
        m_pCore->m_ctx.m_bEncoderAvailable = encoder;
        CConnectDialog dialog(*m_pCore, nullptr);
        CMessageRecorder recorder;
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
        Tick(&dialog, "IDC_SOCKET_BIND", false);
        Codec(dialog)->setCurrentIndex(item);
        Click(&dialog, "IDOK");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_pCore->m_ctx.m_bUseGogo.load(), mp3);
        QCOMPARE(m_pCore->m_ctx.m_bUseOpus.load(), opus);
        CConnectDialog again(*m_pCore, nullptr);
        QCOMPARE(Codec(again)->currentIndex(), item);
    }

    void okChecksInOrder_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("bind");
        QTest::addColumn<QStringList>("boxes");  // the message boxes, in order
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("remoteAddr");  // network order
        QTest::addColumn<int>("remotePort");
        QTest::addColumn<int>("localPort");      // bound after OK; -1: not restarted, 0: any
        QTest::addColumn<QString>("savedBind");  // "" when not saved
        QTest::addColumn<QString>("savedName");  // the user name afterwards

        // The name init sets; every refused row expects it back because nothing is applied.
        const QString any = QStringLiteral("unnamed");
        // An empty port gives one port warning and nothing else. localPort -1 means the socket is
        // not restarted, and "" means SocketBind is not written.
        QTest::newRow("empty port") << "127.0.0.1"
                                    << ""
                                    << "1"
                                    << "a" << false << false << QStringList{PORT_BOX} << false
                                    << uint(LOOPBACK) << 9013 << -1 << "" << any;
        QTest::newRow("port with letters") << "127.0.0.1"
                                           << "90x"
                                           << "1"
                                           << "a" << false << false << QStringList{PORT_BOX}
                                           << false << uint(LOOPBACK) << 9013 << -1 << "" << any;
        QTest::newRow("negative port") << "127.0.0.1"
                                       << "-1"
                                       << "1"
                                       << "a" << false << false << QStringList{PORT_BOX} << false
                                       << uint(LOOPBACK) << 9013 << -1 << "" << any;
        // 2^32, one past the 32-bit range; its low 32 bits are zero, and the port must still be
        // refused.
        QTest::newRow("port beyond 32 bits") << "127.0.0.1"
                                             << "4294967296"
                                             << "1"
                                             << "a" << false << false << QStringList{PORT_BOX}
                                             << false << uint(LOOPBACK) << 9013 << -1 << "" << any;
        // With both the port and the PIN bad, only the port warning appears, so the checks stop at
        // the first failure.
        QTest::newRow("port and PIN bad: the port is checked first")
            << "127.0.0.1"
            << ""
            << "x"
            << "a" << false << false << QStringList{PORT_BOX} << false << uint(LOOPBACK) << 9013
            << -1 << "" << any;
        // Ticking bind does not matter: a port above 65535 is refused before anything is bound.
        QTest::newRow("70000 is no port") << "127.0.0.1"
                                          << "70000"
                                          << "7"
                                          << "a" << false << true << QStringList{PORT_BOX} << false
                                          << uint(LOOPBACK) << 9013 << -1 << "" << any;
        // 65536, the first value past the 16-bit range.
        QTest::newRow("65536 is no port") << "127.0.0.1"
                                          << "65536"
                                          << "7"
                                          << "a" << false << true << QStringList{PORT_BOX} << false
                                          << uint(LOOPBACK) << 9013 << -1 << "" << any;
        // Accepted with no box: the remote port becomes 65535, the socket rebinds to any local
        // port (0) because bind is unticked, and SocketBind is saved as "0".
        QTest::newRow("65535 is the last port")
            << "127.0.0.1"
            << "65535"
            << "7"
            << "a" << false << false << QStringList{} << true << uint(LOOPBACK) << 65535 << 0 << "0"
            << "a";
        // A PIN with a letter in it gives the code warning; the port 9100 in this row is valid.
        QTest::newRow("bad PIN") << "127.0.0.1"
                                 << "9100"
                                 << "12x"
                                 << "a" << false << false << QStringList{CODE_BOX} << false
                                 << uint(LOOPBACK) << 9013 << -1 << "" << any;
        // An empty PIN together with an unresolvable host shows only the code warning, so the PIN
        // is checked before the host is resolved.
        QTest::newRow("PIN and host bad: the PIN is checked first")
            << UNRESOLVABLE << "9100"
            << ""
            << "a" << false << false << QStringList{CODE_BOX} << false << uint(LOOPBACK) << 9013
            << -1 << "" << any;
        // Port and PIN are both valid, so the host lookup is reached; it fails with the unowned
        // host box and nothing is applied.
        QTest::newRow("unresolvable host in client role")
            << UNRESOLVABLE << "9100"
            << "1"
            << "a" << false << false << QStringList{HOST_BOX} << false << uint(LOOPBACK) << 9013
            << -1 << "" << any;
        QTest::newRow("client role, new remote, any local port")
            << "10.0.0.1"
            << "9100"
            << "1"
            << "a" << false << false << QStringList{} << true << uint(TEN_ONE) << 9100 << 0 << "0"
            << "a";
        // Server mode with bind unticked shows the fixed-port note and is still accepted. The
        // remote port becomes 0, and SocketBind is saved as "1" even though the box was unticked.
        QTest::newRow("server mode with the fixed box unticked")
            << "127.0.0.1"
            << "0"
            << "1"
            << "a" << true << false << QStringList{SERVER_BOX} << true << uint(LOOPBACK) << 0 << 0
            << "1"
            << "a";
        // The fixed-port note comes first, then the port warning refuses OK, so the note alone
        // does not stop the checks.
        QTest::newRow("server mode notes the fixed port before refusing a bad port")
            << "127.0.0.1"
            << ""
            << "1"
            << "a" << true << false << QStringList{SERVER_BOX, PORT_BOX} << false << uint(LOOPBACK)
            << 9013 << -1 << "" << any;
        // Server mode does not resolve the host: no box appears, the remote address stays LOOPBACK
        // with port 0, yet the typed host is still saved as RemoteHost.
        QTest::newRow("server mode with an unresolvable host is accepted")
            << UNRESOLVABLE << "0"
            << "1"
            << "a" << true << true << QStringList{} << true << uint(LOOPBACK) << 0 << 0 << "1"
            << "a";
        // Seventeen ASCII bytes are cut to sixteen; an information box names the result and OK is
        // still accepted.
        QTest::newRow("17-character name is cut to 16")
            << "127.0.0.1"
            << "0"
            << "1"
            << "abcdefghijklmnopq" << false << true << QStringList{NameBox("abcdefghijklmnop")}
            << true << uint(LOOPBACK) << 0 << 0 << "1"
            << "abcdefghijklmnop";
        // Each kana takes 2 bytes in CP932, so nine kana are 18 bytes; eight kana make 16 bytes,
        // and the cut lands between characters, not inside one.
        QTest::newRow("Japanese name is cut between characters")
            << "127.0.0.1"
            << "0"
            << "1"
            << "あいうえおかきくけ" << false << false << QStringList{NameBox("あいうえおかきく")}
            << true << uint(LOOPBACK) << 0 << 0 << "0"
            << "あいうえおかきく";
    }

    // Types every field, ticks both boxes, presses OK, then checks the boxes, the dialog's result,
    // the socket, the core and the ini file against one table row.
    void okChecksInOrder() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(bool, server);
        QFETCH(bool, bind);
        QFETCH(QStringList, boxes);
        QFETCH(bool, accepted);
        QFETCH(uint, remoteAddr);
        QFETCH(int, remotePort);
        QFETCH(int, localPort);
        QFETCH(QString, savedBind);
        QFETCH(QString, savedName);

        // The recorder is created before the dialog, so it also catches any box raised while the
        // dialog is built.
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        // Shown so that isVisible afterwards tells an accepted OK, which hides the dialog, from a
        // refused one, which leaves it open.
        dialog.show();
        Type(&dialog, "IDC_REMOTE_HOST", host);
        Type(&dialog, "IDC_PORT", port);
        Type(&dialog, "IDC_SECURE_CODE", code);
        Type(&dialog, "IDC_USERNAME", name);
        Tick(&dialog, "IDC_SERVER_MODE", server);
        Tick(&dialog, "IDC_SOCKET_BIND", bind);
        Click(&dialog, "IDOK");

        QStringList aSeen;
        for (const SRecordedBox& box : recorder.m_aBoxes) {
            aSeen << Recorded(box);
        }
        QCOMPARE(aSeen, boxes);
        // Visible afterwards exactly when OK was refused.
        QCOMPARE(dialog.isVisible(), !accepted);
        QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        const sockaddr_in addr = m_pCore->m_socket.GetRemoteAddress();
        QCOMPARE(uint(addr.sin_addr.s_addr), remoteAddr);
        QCOMPARE(int(ntohs(addr.sin_port)), remotePort);
        // Server mode is applied only when OK was accepted and the box was ticked.
        QCOMPARE(m_pCore->m_ctx.m_bServerMode.load(), accepted && server);
        QCOMPARE(QString::fromStdString(Cp932ToUtf8(m_pCore->m_ctx.m_Texts.GetUserName())),
                 savedName);
        // A refused OK keeps the code 5 from init; an accepted one applies the typed PIN as a
        // number.
        QCOMPARE(m_pCore->m_socket.GetSecureCode(), accepted ? code.toUInt() : 5u);
        char szBind[8];
        // Reads back "" when SocketBind was never written, which is what refused rows expect.
        g_IniFile.ReadString("SocketBind", szBind, sizeof szBind);
        QCOMPARE(QString::fromLatin1(szBind), savedBind);
        char szHost[256];
        g_IniFile.ReadString("RemoteHost", szHost, sizeof szHost);
        // RemoteHost is written as typed, and only on an accepted OK.
        QCOMPARE(QString::fromLatin1(szHost), accepted ? host : QString());
        // -1: WaitUntilBound(0) must give 0, meaning no socket was started; 0: any positive port
        // will do; otherwise the exact port must be bound.
        if (localPort < 0) {
            QCOMPARE(m_pCore->m_socket.WaitUntilBound(0), 0);
        } else if (localPort == 0) {
            QVERIFY(m_pCore->m_socket.WaitUntilBound() > 0);
        } else {
            QCOMPARE(m_pCore->m_socket.WaitUntilBound(), localPort);
        }
    }

    // A server's port is the one entered: the dialog shows it again, and OK without changes
    // neither moves the server nor rebinds it.
    void aServerKeepsItsPortThroughOk() {
        // Both peers are open at the same time, so the two ports differ.
        const auto [nFirst, nSecond] = TwoFreePorts();
        m_pCore->m_ctx.m_bServerMode = true;
        // A server is already bound on nFirst before the dialog opens.
        m_pCore->m_socket.SetRemote("127.0.0.1", nFirst);
        m_pCore->m_socket.Start(nFirst);
        QCOMPARE(m_pCore->m_socket.WaitUntilBound(), nFirst);
        CMessageRecorder recorder;
        {
            CConnectDialog dialog(*m_pCore, nullptr);
            // The port field shows the server's own port, not the settings default.
            QCOMPARE(Edit(dialog, "IDC_PORT"), QString::number(nFirst));
            Type(&dialog, "IDC_PORT", QString::number(nSecond));
            Click(&dialog, "IDOK");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // Changing the port rebinds the server to nSecond.
        QCOMPARE(m_pCore->m_socket.WaitUntilBound(), nSecond);
        // Two more OKs without changes: the field, the bound port and the configured remote all
        // stay on nSecond, so repeated OKs do not drift.
        for (int i = 0; i < 2; ++i) {
            CConnectDialog dialog(*m_pCore, nullptr);
            QCOMPARE(Edit(dialog, "IDC_PORT"), QString::number(nSecond));
            Click(&dialog, "IDOK");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(m_pCore->m_socket.WaitUntilBound(), nSecond);
            QCOMPARE(int(ntohs(m_pCore->m_socket.GetConfiguredRemote().sin_port)), nSecond);
        }
        // None of the three OKs raised a box.
        QVERIFY(recorder.m_aBoxes.empty());
    }

    // A client on any local port keeps it through OK when nothing that needs a new socket
    // changed: a rebind would take a new port and the server would list it twice.
    void okWithoutChangesKeepsAClientsSocket() {
        // Bind is off, so the client takes any local port, remembered in nPort.
        g_Settings.bSocketBind = false;
        m_pCore->m_socket.Start(0);
        const int nPort = m_pCore->m_socket.WaitUntilBound();
        QVERIFY(nPort > 0);
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        // The host typed matches the current remote, and only the name changes; a name change
        // alone must not need a new socket.
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
        Type(&dialog, "IDC_USERNAME", QStringLiteral("renamed"));
        Click(&dialog, "IDOK");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Still bound to nPort, so the socket was not restarted.
        QCOMPARE(m_pCore->m_socket.WaitUntilBound(), nPort);
    }

    // A name that code page 932 cannot hold is refused, naming the characters and offering the
    // nearest spelling it can; nothing is applied or saved. Japanese and full-width names pass.
    void namesOutsideCp932AreRefused_data() {
        QTest::addColumn<QString>("name");
        // Column of the expected refusal box, or empty when the name is accepted.
        QTest::addColumn<QString>("box");  // "" when accepted
        // The box lists the characters outside CP932 and offers a spelling it can hold: the
        // accents are dropped, and the emoji is removed along with its extra space, so "Zoë 🎧
        // Müller" becomes "Zoe Muller".
        QTest::newRow("accents and an emoji")
            << QStringLiteral("Zoë 🎧 Müller")
            << Box(EMessageIcon::Warning, true, "",
                   "なまえに送れない文字があります: ë 🎧 ü\nシフトJIS (CP932) "
                   "の文字だけが使えます。たとえば「Zoe Muller」としてください。");
        // Kanji, a circled digit and half-width katakana all exist in CP932, so this name passes.
        QTest::newRow("Japanese") << QStringLiteral("山田①ｶﾅ") << QString();
        // A literal '?' in the name is accepted.
        QTest::newRow("a question mark of its own") << QStringLiteral("who?") << QString();
    }
    // A refused name leaves the user name as "unnamed" and writes no RemoteHost; an accepted one
    // applies the name as typed and saves the host.
    void namesOutsideCp932AreRefused() {
        QFETCH(QString, name);
        QFETCH(QString, box);
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
        Type(&dialog, "IDC_USERNAME", name);
        Click(&dialog, "IDOK");
        QStringList aSeen;
        for (const SRecordedBox& seen : recorder.m_aBoxes) {
            aSeen << Recorded(seen);
        }
        QCOMPARE(aSeen, box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(dialog.result(), box.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
        const QString szUsed =
            QString::fromStdString(Cp932ToUtf8(m_pCore->m_ctx.m_Texts.GetUserName()));
        QCOMPARE(szUsed, box.isEmpty() ? name : QStringLiteral("unnamed"));
        char szHost[64];
        g_IniFile.ReadString("RemoteHost", szHost, sizeof szHost);
        QCOMPARE(QByteArray(szHost), box.isEmpty() ? QByteArray("127.0.0.1") : QByteArray());
    }

    // Space or a letter taken globally is missing in every other program: the first OK says so,
    // a second OK with the same key takes it. A function key needs no warning; the field's clear
    // button empties the key.
    void aTypingKeyIsTakenOnlyAfterAWarning() {
        // Space with the first OK: one box whose text asks for a second OK, the dialog stays open,
        // and PttKey is not written, so the default "unset" comes back.
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
        auto* pKey = dialog.findChild<QKeySequenceEdit*>(QStringLiteral("IDC_PTT_KEY"));
        QVERIFY(pKey != nullptr);
        QVERIFY(pKey->isClearButtonEnabled());
        pKey->setKeySequence(QKeySequence(Qt::Key_Space));
        Click(&dialog, "IDOK");
        QCOMPARE(recorder.m_aBoxes.size(), size_t(1));
        QVERIFY(recorder.m_aBoxes[0].szText.contains(QStringLiteral("もう一度 OK")));
        QVERIFY(dialog.isVisible());
        char szKey[32];
        g_IniFile.ReadString("PttKey", szKey, sizeof szKey, "unset");
        QCOMPARE(QByteArray(szKey), QByteArray("unset"));
        // The second OK with the same key accepts and saves "Space" with no further box.
        Click(&dialog, "IDOK");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        g_IniFile.ReadString("PttKey", szKey, sizeof szKey);
        QCOMPARE(QByteArray(szKey), QByteArray("Space"));
        CConnectDialog again(*m_pCore, nullptr);
        again.show();
        auto* pAgainKey = again.findChild<QKeySequenceEdit*>(QStringLiteral("IDC_PTT_KEY"));
        // F9 is saved on the first OK, with no warning.
        pAgainKey->setKeySequence(QKeySequence(Qt::Key_F9));
        Click(&again, "IDOK");
        QCOMPARE(again.result(), int(QDialog::Accepted));
        g_IniFile.ReadString("PttKey", szKey, sizeof szKey);
        QCOMPARE(QByteArray(szKey), QByteArray("F9"));
        CConnectDialog cleared(*m_pCore, nullptr);
        cleared.show();
        auto* pClearedKey = cleared.findChild<QKeySequenceEdit*>(QStringLiteral("IDC_PTT_KEY"));
        // The clear button empties the key, and OK writes it as an empty string, not left
        // unwritten, so "" is read instead of "unset".
        pClearedKey->clear();
        Click(&cleared, "IDOK");
        g_IniFile.ReadString("PttKey", szKey, sizeof szKey, "unset");
        QCOMPARE(QByteArray(szKey), QByteArray(""));
        // Still one box in all, across all three dialogs.
        QCOMPARE(recorder.m_aBoxes.size(), size_t(1));
    }

    // In the push-to-talk field Backspace and Delete empty it and Esc cancels the dialog, the
    // saved key kept; any other key (with a modifier too) is taken as the key.
    void pushToTalkFieldKeepsEscBackspaceAndDeleteForEditing() {
        CMessageRecorder recorder;
        (void)g_IniFile.WriteString("PttKey", "F9");
        g_Settings.szPttKey = "F9";
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        auto* pKey = dialog.findChild<QKeySequenceEdit*>(QStringLiteral("IDC_PTT_KEY"));
        QVERIFY(pKey != nullptr);
        QCOMPARE(pKey->keySequence(), QKeySequence(Qt::Key_F9));
        pKey->setFocus();
        // Backspace and Delete each empty the field and leave the dialog open, rather than being
        // taken as the key.
        for (Qt::Key eKey : {Qt::Key_Backspace, Qt::Key_Delete}) {
            pKey->setKeySequence(QKeySequence(Qt::Key_F9));
            QTest::keyClick(pKey, eKey);
            QVERIFY2(pKey->keySequence().isEmpty(), qPrintable(pKey->keySequence().toString()));
            QVERIFY(dialog.isVisible());
        }
        // An ordinary function key is taken as the key.
        QTest::keyClick(pKey, Qt::Key_F7);
        QCOMPARE(pKey->keySequence()[0].key(), Qt::Key_F7);
        pKey->clear();
        // With Ctrl held, Delete is taken as the key itself, not as an instruction to empty the
        // field.
        QTest::keyClick(pKey, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(pKey->keySequence()[0], QKeyCombination(Qt::ControlModifier, Qt::Key_Delete));
        // Escape in the field cancels the dialog, and the saved F9 stays in the file.
        QTest::keyClick(pKey, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        char szKey[32];
        g_IniFile.ReadString("PttKey", szKey, sizeof szKey);
        QCOMPARE(QByteArray(szKey), QByteArray("F9"));
        QVERIFY(recorder.m_aBoxes.empty());
    }

    void cancelAfterARefusedOkKeepsTheRole() {
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        // Server mode is ticked and the port emptied, so OK is refused.
        Tick(&dialog, "IDC_SERVER_MODE", true);
        Type(&dialog, "IDC_PORT", QString());
        Click(&dialog, "IDOK");
        QVERIFY(dialog.isVisible());
        Click(&dialog, "IDCANCEL");
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // After Cancel, server mode is still off and SocketBind was never written, so the default
        // 77 comes back.
        QVERIFY(!m_pCore->m_ctx.m_bServerMode);
        QCOMPARE(g_IniFile.ReadInt("SocketBind", 77), 77u);
    }

    void enterIsOkAndEscapeIsCancel() {
        CMessageRecorder recorder;
        {
            CConnectDialog dialog(*m_pCore, nullptr);
            dialog.show();
            Type(&dialog, "IDC_PORT", QString());
            // Return in the port field presses OK; the empty port gives the single warning seen so
            // far.
            QTest::keyClick(dialog.findChild<QLineEdit*>("IDC_PORT"), Qt::Key_Return);
            QCOMPARE(recorder.m_aBoxes.size(), size_t(1));
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
        }
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("localhost"));
        Tick(&dialog, "IDC_SOCKET_BIND", false);
        // Return in the name field accepts the dialog with the resolvable host "localhost", and no
        // new box appears.
        QTest::keyClick(dialog.findChild<QLineEdit*>("IDC_USERNAME"), Qt::Key_Return);
        QCOMPARE(recorder.m_aBoxes.size(), size_t(1));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Masked and empty by default; OK saves it as typed (spaces too) and turns secure mode on
    // with the secure code as salt; an emptied field turns it off again.
    void passphraseTurnsSecureModeOnAndOff() {
        CMessageRecorder recorder;
        {
            CConnectDialog dialog(*m_pCore, nullptr);
            auto* pEdit = dialog.findChild<QLineEdit*>(QStringLiteral("IDC_PASSPHRASE"));
            QVERIFY(pEdit != nullptr);
            // Masked and empty when the dialog opens.
            QCOMPARE(pEdit->echoMode(), QLineEdit::Password);
            QCOMPARE(pEdit->text(), QString());
            Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
            Type(&dialog, "IDC_SECURE_CODE", QStringLiteral("4242"));
            // Leading and trailing spaces are part of the passphrase and are saved as typed.
            Type(&dialog, "IDC_PASSPHRASE", QStringLiteral(" open sesame "));
            Click(&dialog, "IDOK");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // OK turns secure mode on and applies the typed code 4242.
        QVERIFY(m_pCore->m_socket.IsSecure());
        QCOMPARE(m_pCore->m_socket.GetSecureCode(), 4242u);
        char sz[64];
        g_IniFile.ReadString("Passphrase", sz, sizeof sz);
        QCOMPARE(QString::fromUtf8(sz), QStringLiteral(" open sesame "));
        {
            CConnectDialog dialog(*m_pCore, nullptr);
            QCOMPARE(Edit(dialog, "IDC_PASSPHRASE"), QStringLiteral(" open sesame "));
            // Emptying the passphrase turns secure mode off but leaves the code 4242 in place.
            Type(&dialog, "IDC_PASSPHRASE", QString());
            Click(&dialog, "IDOK");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY(!m_pCore->m_socket.IsSecure());
        QCOMPARE(m_pCore->m_socket.GetSecureCode(), 4242u);
        QVERIFY(recorder.m_aBoxes.empty());
    }

    // A passphrase is saved as the file can give it back: a CP932 file refuses a character
    // CP932 lacks (a warning, the dialog stays, nothing changes, the passphrase not shown), a
    // UTF-8 file takes it, and what is read back derives the key the dialog applied.
    void passphraseTheFileCannotHoldIsRefused() {
        const QString szSecret = QStringLiteral("café ひみつ");
        // A CP932 ini file with a Japanese section name, re-read as at a start.
        const std::string szCp932File = Utf8ToCp932("[たるばね]\nUsername=たろう\n");
        WriteFileBytes("talvane.ini", szCp932File);
        g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());  // as at a start
        g_Settings = LoadSettings(g_IniFile);
        {
            CMessageRecorder recorder;
            CConnectDialog dialog(*m_pCore, nullptr);
            dialog.show();
            Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
            // The é in the passphrase has no CP932 form, so this file cannot hold it.
            Type(&dialog, "IDC_PASSPHRASE", szSecret);
            Click(&dialog, "IDOK");
            // Refused with one warning that mentions UTF-8, does not repeat the passphrase, and
            // puts the focus back in the passphrase field.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(recorder.m_aBoxes.size(), size_t(1));
            QCOMPARE(recorder.m_aBoxes[0].eIcon, EMessageIcon::Warning);
            QVERIFY(recorder.m_aBoxes[0].szText.contains(QStringLiteral("UTF-8")));
            QVERIFY(!recorder.m_aBoxes[0].szText.contains(szSecret));
            QVERIFY(dialog.focusWidget() == dialog.findChild<QLineEdit*>("IDC_PASSPHRASE"));
        }
        // The file's bytes are unchanged and secure mode stays off.
        QCOMPARE(ReadFileBytes("talvane.ini"), szCp932File);
        QVERIFY(!m_pCore->m_socket.IsSecure());
        // The same content written as UTF-8 bytes, so the file can hold the passphrase.
        WriteFileBytes("talvane.ini", "[たるばね]\nUsername=たろう\n");
        g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
        g_Settings = LoadSettings(g_IniFile);
        {
            CMessageRecorder recorder;
            CConnectDialog dialog(*m_pCore, nullptr);
            Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1"));
            Type(&dialog, "IDC_PASSPHRASE", szSecret);
            Click(&dialog, "IDOK");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(recorder.m_aBoxes.empty());
        }
        QVERIFY(m_pCore->m_socket.IsSecure());
        // The passphrase is read back from the file unchanged and is stored there quoted.
        QCOMPARE(QString::fromStdString(ReadPassphraseSetting(g_IniFile)), szSecret);
        QVERIFY(ReadFileBytes("talvane.ini").find("Passphrase=\"café ひみつ\"") !=
                std::string::npos);
    }

    void soundDevicesAreListedAndSavedByName() {
        // A saved microphone that is gone stays listed and chosen, so OK does not forget it.
        g_Settings.szCaptureDevice = "USB Mic";
        // The saved device choice is applied as at start-up before the dialog reads it.
        ApplySavedDevices();
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        QComboBox* pCapture = dialog.findChild<QComboBox*>(QStringLiteral("IDC_CAPTURE_DEVICE"));
        QComboBox* pPlayback = dialog.findChild<QComboBox*>(QStringLiteral("IDC_PLAYBACK_DEVICE"));
        QVERIFY(pCapture != nullptr && pPlayback != nullptr);
        // The system default, the single null device and the saved microphone, which is missing
        // from the device list, make three entries.
        QCOMPARE(pCapture->count(), 3);
        QCOMPARE(pCapture->itemText(0), QStringLiteral("システムの既定"));
        QCOMPARE(pCapture->itemText(1), QStringLiteral("null"));
        QCOMPARE(pCapture->currentText(), QStringLiteral("USB Mic"));
        // Playback has no saved name, so it lists only the default and null, with the default
        // chosen.
        QCOMPARE(pPlayback->count(), 2);
        QCOMPARE(pPlayback->currentIndex(), 0);
        pPlayback->setCurrentIndex(1);
        Type(&dialog, "IDC_REMOTE_HOST", QStringLiteral("localhost"));
        Click(&dialog, "IDOK");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        char szName[64];
        g_IniFile.ReadString("PlaybackDevice", szName, sizeof szName);
        QCOMPARE(QByteArray(szName), QByteArray("null"));
        g_IniFile.ReadString("CaptureDevice", szName, sizeof szName);
        QCOMPARE(QByteArray(szName), QByteArray("USB Mic"));
        // The playback choice takes effect right after OK, not only in the file.
        QCOMPARE(WaveDeviceChoice(EWaveDir::Out), std::string("null"));
        // Back to the system default: saved empty.
        CConnectDialog again(*m_pCore, nullptr);
        again.show();
        // Index 0 is the system default.
        again.findChild<QComboBox*>(QStringLiteral("IDC_CAPTURE_DEVICE"))->setCurrentIndex(0);
        Click(&again, "IDOK");
        g_IniFile.ReadString("CaptureDevice", szName, sizeof szName, "unset");
        QCOMPARE(QByteArray(szName), QByteArray(""));
        QCOMPARE(WaveDeviceChoice(EWaveDir::In), std::string());
        // Clears the process-wide device choice so later tests start from the defaults.
        SaveDevices("", "");
    }

private:
    // Two ports free on 127.0.0.1 just now (never the default one).
    static std::pair<int, int> TwoFreePorts() {
        // Both peers are open at once, so the two ports differ; both peers close when the function
        // returns, leaving the ports free.
        CUdpPeer first;
        CUdpPeer second;
        return {first.Port(), second.Port()};
    }
    static QString Edit(QDialog& dialog, const char* pszName) {
        // Text of the named line edit; the dialog must have a field with that name.
        return dialog.findChild<QLineEdit*>(QString::fromLatin1(pszName))->text();
    }
    static QCheckBox* Check(QDialog& dialog, const char* pszName) {
        return dialog.findChild<QCheckBox*>(QString::fromLatin1(pszName));
    }
    static QComboBox* Codec(QDialog& dialog) {
        return dialog.findChild<QComboBox*>(QStringLiteral("IDC_CODEC"));
    }
    // Item 1 of the codec list is the MP3 item; the result is false when the model is not a
    // QStandardItemModel.
    static bool Mp3ItemEnabled(QDialog& dialog) {
        auto* pModel = qobject_cast<QStandardItemModel*>(Codec(dialog)->model());
        return pModel != nullptr && pModel->item(1)->isEnabled();
    }

    // Optional so that init and cleanup can build and destroy a fresh one for every test.
    std::optional<CTempCwd> m_pCwd;
    std::optional<CFakeAppCore> m_pCore;
};

// Creates the application and runs every private slot in turn; the .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ConnectDialogTest)
#include "ConnectDialogTest.moc"
