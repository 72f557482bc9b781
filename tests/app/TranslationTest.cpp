// The language of the window, the dialog, the tray and the boxes: English for every locale but
// Japanese, whose texts are the source texts. The suite runs once with LANG=en_US.UTF-8 and once
// with LANG=ja_JP.UTF-8 (the system locale case), and tries a table of locales by hand.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <memory>

#include "AppStrings.h"
#include "CConnectDialog.h"
#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "CTrayIcon.h"
#include "CTwoStateButton.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "MessageRecorder.h"
#include "SessionTexts.h"
#include "TempDir.h"
#include "UiTranslation.h"

namespace {

// The texts one language must show, read by Check: the settings button and dialog title, the host
// label, the IP button, the tray's first item, the window title, the two fixed core message boxes
// and the dialog's bad-port box.
struct SExpected {
    QString szSettings, szHostLabel, szMyIp, szTrayShow, szTitle, szBusyText, szBusyCaption,
        szSocketError, szBadPort;
};

// The source texts: Check feeds the boxes' text and caption from here, converted to CP932,
// whatever the language under test, so the English run shows the window mapping each one to its
// ENGLISH counterpart.
const SExpected JAPANESE{QStringLiteral("通信設定"),
                         QStringLiteral("相手のホスト名またはIPアドレス:"),
                         QStringLiteral("私のIPは？"),
                         QStringLiteral("ウィンドウを表示"),
                         QStringLiteral("たるばね v1.20 b22d"),
                         QStringLiteral("チャンネルが空くまでまってちょ。"),
                         QStringLiteral("誰かは放送中。"),
                         QStringLiteral("非同期ソケットエラー:98"),
                         QStringLiteral("正しいポート番号を入力してください")};
// Same order as JAPANESE; the socket error keeps its number 98 while its wording changes from
// "非同期ソケットエラー:98" to "Socket error: 98".
const SExpected ENGLISH{QStringLiteral("Settings"),
                        QStringLiteral("Partner's host name or IP address:"),
                        QStringLiteral("What is my IP?"),
                        QStringLiteral("Show window"),
                        QStringLiteral("Talvane v1.20 b22d"),
                        QStringLiteral("Please wait until the channel is free."),
                        QStringLiteral("Someone is on the air."),
                        QStringLiteral("Socket error: 98"),
                        QStringLiteral("Please enter a correct port number")};

}  // namespace

class TranslationTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test slot.
    void init() {
        // Each test gets its own temporary current folder, so the talvane.ini written next lands
        // there and the window reads that one.
        m_pCwd = std::make_unique<CTempCwd>();
        // No fixed port: the window's start must not depend on a free 9013.
        WriteFileBytes("talvane.ini", Utf8ToCp932("[たるばね]\nSocketBind=0\n"));
    }
    // Qt Test calls this after every test slot; the language goes back to Japanese so no test
    // inherits another's installed translation.
    void cleanup() {
        InstallUiTranslation(QLocale(QLocale::Japanese));
        m_pCwd.reset();
    }

    void systemLocaleChoosesTheLanguage() {
        // With no argument the system locale decides; the result is 1 when a Japanese locale is
        // asked for and 0 otherwise, as the comparison below requires.
        const int nResult = InstallUiTranslation();
        const bool bJapanese = QLocale::system().language() == QLocale::Japanese;
        QCOMPARE(nResult, bJapanese ? 1 : 0);
        Check(bJapanese ? JAPANESE : ENGLISH);
    }

    // "C" has no language of its own and must still fall to English; only the ja_JP row expects
    // the source texts.
    void everyLocaleButJapaneseIsEnglish_data() {
        QTest::addColumn<QString>("szLocale");
        QTest::addColumn<bool>("bJapanese");
        QTest::newRow("en_US") << QStringLiteral("en_US") << false;
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << false;
        QTest::newRow("C") << QStringLiteral("C") << false;
        QTest::newRow("ja_JP") << QStringLiteral("ja_JP") << true;
    }
    void everyLocaleButJapaneseIsEnglish() {
        QFETCH(QString, szLocale);
        QFETCH(bool, bJapanese);
        // Installing a locale directly bypasses LANG, so one suite run covers all four rows.
        QCOMPARE(InstallUiTranslation(QLocale(szLocale)), bJapanese ? 1 : 0);
        Check(bJapanese ? JAPANESE : ENGLISH);
    }

    // What the program itself writes into the status panel and the track line, the boxes'
    // captions and the sound device's error texts follow the language; names and a server's
    // roster lines stay as they came.
    void theProgramsOwnTextsFollowTheLanguage_data() {
        // One row per language: the locale, then the expected status label, busy label, track
        // line, host-lookup box caption, push-to-talk placeholder and the "caption|text" of the
        // device error box.
        QTest::addColumn<QString>("szLocale");
        QTest::addColumn<QString>("szStatus");
        QTest::addColumn<QString>("szBusy");
        QTest::addColumn<QString>("szTrack");
        QTest::addColumn<QString>("szHostCaption");
        QTest::addColumn<QString>("szPressKey");
        QTest::addColumn<QString>("szDeviceBox");
        // The window rewrites the known status lines, for example "  ONAIR: YES " becomes "
        // Partner's ONAIR: YES" with the trailing space gone, while "LINK: OK.x" matches no known
        // line and comes through unchanged.
        QTest::newRow("en_US") << QStringLiteral("en_US")
                               << QStringLiteral(
                                      "Mode: p2p client\nLINK: OK.\n  Partner's ONAIR: YES\n"
                                      "Codec: Opus\nLINK: OK.x\n")
                               << QStringLiteral(
                                      "Someone is on the air.\n"
                                      "Please wait until the channel is free.")
                               << QStringLiteral("Track Information: (no data)")
                               << QStringLiteral("Host name") << QStringLiteral("Press shortcut")
                               << QStringLiteral("Microphone error|No sound device is available.");
        // In Japanese the same input becomes "モード: クライアント (1 対 1)" and the like, with "LINK: OK.x"
        // again left as sent.
        QTest::newRow("ja_JP") << QStringLiteral("ja_JP")
                               << QStringLiteral(
                                      "モード: クライアント (1 対 1)\nリンク: OK\n"
                                      "  相手の ONAIR: YES\n音声: Opus\nLINK: OK.x\n")
                               << QStringLiteral("誰かが放送中。\nチャンネルが空くまでまってちょ。")
                               << QStringLiteral("曲情報: (なし)")
                               << QStringLiteral("GetHostByName")
                               << QStringLiteral("キーを押してください")
                               << QStringLiteral(
                                      "WAVE-IN Open() エラー|使えるサウンドデバイスがありません。");
    }
    void theProgramsOwnTextsFollowTheLanguage() {
        QFETCH(QString, szLocale);
        QFETCH(QString, szStatus);
        QFETCH(QString, szBusy);
        QFETCH(QString, szTrack);
        QFETCH(QString, szHostCaption);
        QFETCH(QString, szPressKey);
        QFETCH(QString, szDeviceBox);
        InstallUiTranslation(QLocale(szLocale));
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        {
            // The window lives only in this block, so it is destroyed before the dialog below is
            // built.
            CMainWindow wnd(core, link);
            link.Attach(&wnd);
            // qWaitFor keeps processing events for up to 5000 ms until the window reports it has
            // finished initialising.
            QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
            // As the session writes them (PresenceTick.cpp, CSessionSocket.cpp).
            link.SetControlText(IDC_STATUS,
                                "Mode: p2p client\nLINK: OK.\n  ONAIR: YES \n"
                                "Codec: Opus\nLINK: OK.x\n");
            // The label updates asynchronously, so every check polls rather than reading the label
            // once.
            QVERIFY(
                QTest::qWaitFor([&] { return wnd.Label(IDC_STATUS)->text() == szStatus; }, 5000));
            // Japanese CP932 text sent by the session: in en_US it must turn into the two English
            // lines of szBusy.
            link.SetControlText(IDC_STATUS, Utf8ToCp932("誰かが放送中。\n"
                                                        "チャンネルが空くまでまってちょ。"));
            QVERIFY(QTest::qWaitFor([&] { return wnd.Label(IDC_STATUS)->text() == szBusy; }, 5000));
            link.SetControlText(IDC_TRACKINFO, "Track Information: (no data)");
            QVERIFY(
                QTest::qWaitFor([&] { return wnd.Label(IDC_TRACKINFO)->text() == szTrack; }, 5000));
            // Text first, caption second; the recorder keeps caption and text separately, and they
            // are joined with '|' to match szDeviceBox.
            link.ShowMessage("No sound device is available.", Utf8ToCp932("WAVE-IN Open() エラー"),
                             EMessageIcon::Error);
            QVERIFY(QTest::qWaitFor([&] { return recorder.m_aBoxes.size() == 1; }, 5000));
            QCOMPARE(
                recorder.m_aBoxes[0].szCaption + QLatin1Char('|') + recorder.m_aBoxes[0].szText,
                szDeviceBox);
            // The fake core's socket is stopped while the window still exists, before the block
            // ends.
            core.m_socket.Stop();
        }
        CConnectDialog dialog(core, nullptr);
        // The push-to-talk control holds a QLineEdit inside it, and that inner edit carries the
        // placeholder.
        auto* pKeyText =
            dialog.findChild<QWidget*>(QStringLiteral("IDC_PTT_KEY"))->findChild<QLineEdit*>();
        QVERIFY(pKeyText != nullptr);
        QCOMPARE(pKeyText->placeholderText(), szPressKey);
        dialog.findChild<QLineEdit*>(QStringLiteral("IDC_REMOTE_HOST"))
            ->setText(QStringLiteral("no-such-host.invalid"));
        // The ".invalid" top-level domain never resolves, so the lookup fails, apply returns
        // false, and the newest box caption shows the lookup's caption in the current language.
        QVERIFY(!dialog.ConnectDlgApply());
        QCOMPARE(recorder.m_aBoxes.back().szCaption, szHostCaption);
    }

    // The first start's welcome in the settings (the window opens them itself only without a
    // settings file, which would bind the default port here: MainWindowTest opens them so), the
    // push-to-talk field's tooltip, and the status line of an ONAIR refused for want of a link,
    // in the system locale's language (the suite runs in both).
    void firstStartAndLinkTextsFollowTheLanguage() {
        // No locale is passed here, so the language follows LANG for whichever of the suite's two
        // runs this is.
        InstallUiTranslation();
        const bool bJapanese = QLocale::system().language() == QLocale::Japanese;
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        {
            CMainWindow wnd(core, link);
            QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
            // A status showing "LINK: ERROR." sets up the case where an ONAIR request has no link
            // to go out on.
            link.SetControlText(IDC_STATUS, "Mode: p2p client\nnobody\nLINK: ERROR.\n");
            link.ShowNotice(ENotice::OnAirNeedsLink, std::string());
            const QString szHint = bJapanese
                                       ? QStringLiteral("リンクがつながるまで ONAIR できません")
                                       : QStringLiteral("ONAIR waits for the link");
            // QTRY_VERIFY2 retries until the hint appears and prints the label's actual text if it
            // never does.
            QTRY_VERIFY2(wnd.Label(IDC_STATUS)->text().contains(szHint),
                         qPrintable(wnd.Label(IDC_STATUS)->text()));
            core.m_socket.Stop();
        }
        CConnectDialog dialog(core, nullptr);
        // The dialog opens with no settings file involved here, so the welcome is shown directly
        // instead of letting the window open the dialog on the default port.
        dialog.ShowWelcome(UiText(IDS_FIRST_START));
        const QString szWelcome = dialog.findChild<QLabel*>(QStringLiteral("welcomeText"))->text();
        QVERIFY2(szWelcome.startsWith(bJapanese ? QStringLiteral("たるばねへようこそ。")
                                                : QStringLiteral("Welcome to Talvane.")),
                 qPrintable(szWelcome));
        const QString szKeyTip =
            dialog.findChild<QWidget*>(QStringLiteral("IDC_PTT_KEY"))->toolTip();
        QVERIFY2(szKeyTip.contains(bJapanese ? QStringLiteral("Backspace か Delete で消せます")
                                             : QStringLiteral("Backspace or Delete clears it")),
                 qPrintable(szKeyTip));
        // None of the steps above may have raised a message box.
        QVERIFY(recorder.m_aBoxes.empty());
    }

    // Every control of the window and the dialog has a name for screen readers, in the user's
    // language, through Qt's accessibility interface.
    void everyControlHasAnAccessibleName() {
        const bool bJapanese = QLocale::system().language() == QLocale::Japanese;
        InstallUiTranslation();
        CFakeAppCore core;
        CMainWindowLink link;
        CMainWindow wnd(core, link);
        CConnectDialog dialog(core, nullptr);
        int nChecked = 0;
        // The same checks run on the main window's children and then on the dialog's.
        for (QWidget* pTop : {static_cast<QWidget*>(&wnd), static_cast<QWidget*>(&dialog)}) {
            for (QWidget* pControl : pTop->findChildren<QWidget*>()) {
                const bool bControl = qobject_cast<QAbstractButton*>(pControl) ||
                                      qobject_cast<QLineEdit*>(pControl) ||
                                      qobject_cast<QComboBox*>(pControl) ||
                                      qobject_cast<QAbstractSlider*>(pControl) ||
                                      qobject_cast<QProgressBar*>(pControl) ||
                                      qobject_cast<QKeySequenceEdit*>(pControl);
                // Only named instances of the listed control classes count; unnamed widgets and
                // those Qt names "qt_…" are the inner parts of a control.
                if (!bControl || pControl->objectName().isEmpty() ||
                    pControl->objectName().startsWith(QLatin1String("qt_"))) {
                    continue;  // the parts Qt builds inside a control
                }
                QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pControl);
                QVERIFY2(pAccessible != nullptr, qPrintable(pControl->objectName()));
                const QString szName = pAccessible->text(QAccessible::Name);
                QVERIFY2(!szName.isEmpty(), qPrintable(pControl->objectName()));
                bool bKana = false;
                for (QChar c : szName) {
                    // The range 0x3040 to 0x30FF covers hiragana and katakana, so a name made only
                    // of kanji or Latin letters passes either way.
                    bKana = bKana || (c.unicode() >= 0x3040 && c.unicode() <= 0x30FF);
                }
                // Kana in a name is allowed only when the system locale is Japanese; the object
                // name and the offending text go into the failure message.
                QVERIFY2(!bKana || bJapanese, qPrintable(pControl->objectName() + szName));
                ++nChecked;
            }
        }
        // The exact count fails whenever a named control is added to or removed from either
        // widget, so it must be updated along with them.
        QCOMPARE(nChecked, 8 + 16);  // the window's controls and the dialog's
        core.m_socket.Stop();
    }

    // Status texts come from the network and are shown as they arrive, in any language.
    void statusTextsStayAsSent() {
        // English is installed explicitly so the check holds in both suite runs.
        QCOMPARE(InstallUiTranslation(QLocale(QStringLiteral("en_US"))), 0);
        CFakeAppCore core;
        CMainWindowLink link;
        CMainWindow wnd(core, link);
        link.Attach(&wnd);
        const QString szStatus = QStringLiteral("誰かは放送中。");
        // Japanese text converted to CP932, as it arrives from the network, must show unchanged
        // even though the interface is English.
        link.SetControlText(IDC_STATUS, Utf8ToCp932(szStatus.toStdString()));
        QVERIFY(QTest::qWaitFor([&] { return wnd.Label(IDC_STATUS)->text() == szStatus; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
        core.m_socket.Stop();
    }

private:
    // Builds the window and then the dialog against one recorder and checks every field of
    // expected, so any caller can reuse it for either language.
    void Check(const SExpected& expected) {
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        {
            CMainWindow wnd(core, link);
            // These three button labels are the same in both languages.
            QCOMPARE(wnd.Button(IDC_ONAIR)->text(), QStringLiteral("ONAIR"));
            QCOMPARE(wnd.Button(IDC_LISTEN)->text(), QStringLiteral("LISTEN"));
            QCOMPARE(wnd.Button(IDC_REC)->text(), QStringLiteral("REC"));
            QCOMPARE(qobject_cast<QAbstractButton*>(wnd.SettingsButton())->text(),
                     expected.szSettings);
            // The tray menu's first action is the one that brings the window back.
            QCOMPARE(wnd.Tray().Menu().actions().first()->text(), expected.szTrayShow);
            QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
            // The title is compared only after initialisation, since it is expected to be in its
            // final form only by then.
            QCOMPARE(wnd.windowTitle(), expected.szTitle);
            // The core's boxes: fixed texts, translated on the window side.
            link.ShowMessage(Utf8ToCp932(JAPANESE.szBusyText.toStdString()),
                             Utf8ToCp932(JAPANESE.szBusyCaption.toStdString()),
                             EMessageIcon::Information);
            // The caption is the program title, which must come out as the translated window
            // title.
            link.ShowMessage(Utf8ToCp932(JAPANESE.szSocketError.toStdString()), AppTitle(),
                             EMessageIcon::Error);
            QVERIFY(QTest::qWaitFor([&] { return recorder.m_aBoxes.size() == 2; }, 5000));
            QCOMPARE(recorder.m_aBoxes[0].szText, expected.szBusyText);
            QCOMPARE(recorder.m_aBoxes[0].szCaption, expected.szBusyCaption);
            QCOMPARE(recorder.m_aBoxes[1].szText, expected.szSocketError);
            QCOMPARE(recorder.m_aBoxes[1].szCaption, expected.szTitle);
            core.m_socket.Stop();
        }
        CConnectDialog dialog(core, nullptr);
        QCOMPARE(dialog.windowTitle(), expected.szSettings);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("labelHost"))->text(),
                 expected.szHostLabel);
        QCOMPARE(dialog.findChild<QAbstractButton*>(QStringLiteral("IDC_MY_IP"))->text(),
                 expected.szMyIp);
        // An empty port makes apply refuse; the dialog's box joins the window's two in the same
        // recorder, so back() is the dialog's.
        dialog.findChild<QLineEdit*>(QStringLiteral("IDC_PORT"))->clear();
        QVERIFY(!dialog.ConnectDlgApply());
        QCOMPARE(recorder.m_aBoxes.back().szText, expected.szBadPort);
    }

    // Set in init and cleared in cleanup, so it holds a value only while a test runs.
    std::unique_ptr<CTempCwd> m_pCwd;
};

// QTEST_MAIN supplies main, creates the application and runs every private slot, calling init and
// cleanup around each one.
QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
