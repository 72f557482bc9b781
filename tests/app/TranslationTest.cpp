// The language of the window, the dialog, the tray and the boxes: English for every locale but
// Japanese, whose texts are the source texts. The suite runs once with LANG=en_US.UTF-8 and once
// with LANG=ja_JP.UTF-8 (the system locale case), and tries a table of locales by hand.

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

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

struct SExpected {
    QString szSettings, szHostLabel, szMyIp, szTrayShow, szTitle, szBusyText, szBusyCaption,
        szSocketError, szBadPort;
};

const SExpected JAPANESE{QStringLiteral("通信設定"),
                         QStringLiteral("相手のホスト名またはIPアドレス:"),
                         QStringLiteral("私のIPは？"),
                         QStringLiteral("ウィンドウを表示"),
                         QStringLiteral("たるばね v1.20 b22d"),
                         QStringLiteral("チャンネルが空くまでまってちょ。"),
                         QStringLiteral("誰かは放送中。"),
                         QStringLiteral("非同期ソケットエラー:98"),
                         QStringLiteral("正しいポート番号を入力してください")};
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
    void init() {
        m_pCwd = std::make_unique<CTempCwd>();
        // No fixed port: the window's start must not depend on a free 9013.
        WriteFileBytes("talvane.ini", Utf8ToCp932("[たるばね]\nSocketBind=0\n"));
    }
    void cleanup() {
        InstallUiTranslation(QLocale(QLocale::Japanese));
        m_pCwd.reset();
    }

    void systemLocaleChoosesTheLanguage() {
        const int nResult = InstallUiTranslation();
        const bool bJapanese = QLocale::system().language() == QLocale::Japanese;
        QCOMPARE(nResult, bJapanese ? 1 : 0);
        Check(bJapanese ? JAPANESE : ENGLISH);
    }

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
        QCOMPARE(InstallUiTranslation(QLocale(szLocale)), bJapanese ? 1 : 0);
        Check(bJapanese ? JAPANESE : ENGLISH);
    }

    // Status texts come from the network and are shown as they arrive, in any language.
    void statusTextsStayAsSent() {
        QCOMPARE(InstallUiTranslation(QLocale(QStringLiteral("en_US"))), 0);
        CFakeAppCore core;
        CMainWindowLink link;
        CMainWindow wnd(core, link);
        link.Attach(&wnd);
        const QString szStatus = QStringLiteral("誰かは放送中。");
        link.SetControlText(IDC_STATUS, Utf8ToCp932(szStatus.toStdString()));
        QVERIFY(QTest::qWaitFor([&] { return wnd.Label(IDC_STATUS)->text() == szStatus; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
        core.m_socket.Stop();
    }

private:
    void Check(const SExpected& expected) {
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        {
            CMainWindow wnd(core, link);
            QCOMPARE(wnd.Button(IDC_ONAIR)->text(), QStringLiteral("ONAIR"));
            QCOMPARE(wnd.Button(IDC_LISTEN)->text(), QStringLiteral("LISTEN"));
            QCOMPARE(wnd.Button(IDC_REC)->text(), QStringLiteral("REC"));
            QCOMPARE(qobject_cast<QAbstractButton*>(wnd.SettingsButton())->text(),
                     expected.szSettings);
            QCOMPARE(wnd.Tray().Menu().actions().first()->text(), expected.szTrayShow);
            QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
            QCOMPARE(wnd.windowTitle(), expected.szTitle);
            // The core's boxes: fixed texts, translated on the window side.
            link.ShowMessage(Utf8ToCp932(JAPANESE.szBusyText.toStdString()),
                             Utf8ToCp932(JAPANESE.szBusyCaption.toStdString()),
                             EMessageIcon::Information);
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
        dialog.findChild<QLineEdit*>(QStringLiteral("IDC_PORT"))->clear();
        QVERIFY(!dialog.ConnectDlgApply());
        QCOMPARE(recorder.m_aBoxes.back().szText, expected.szBadPort);
    }

    std::unique_ptr<CTempCwd> m_pCwd;
};

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
