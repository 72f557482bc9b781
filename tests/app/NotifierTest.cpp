// Desktop notices against a fake notification service on a private session bus: what each
// notice sends, nothing breaking without a service or a bus, and the notices the window sends
// itself (a refused ONAIR while it is not active, a lost and a restored link).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include "CDesktopNotifier.h"
#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "MessageRecorder.h"
#include "PrivateBus.h"
#include "SessionContext.h"
#include "TempDir.h"
#include "UdpPeer.h"

namespace {

struct SNotice {
    QString szAppIcon, szSummary, szBody;
    int nExpire;
};

// Answers Notify with increasing numbers and keeps what it was sent.
class CFakeNotificationService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& bus) override {
        const QList<QVariant> args = msg.arguments();
        if (msg.member() != QLatin1String("Notify") || args.size() != 8) {
            return false;
        }
        m_aNotices.push_back(
            {args[2].toString(), args[3].toString(), args[4].toString(), args[7].toInt()});
        bus.send(msg.createReply(QVariant::fromValue(static_cast<uint>(m_aNotices.size()))));
        return true;
    }
    std::vector<SNotice> m_aNotices;
};

}  // namespace

class NotifierTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_pBus = std::make_unique<CPrivateBus>();
        if (m_pBus->Address().empty()) {
            QSKIP("dbus-daemon did not start");
        }
        // The window's notifier uses the session bus: this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(m_pBus->Address()));
        m_pService = std::make_unique<CFakeNotificationService>();
        QDBusConnection svc = ServiceBus();
        QVERIFY(svc.isConnected());
        QVERIFY(svc.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                          m_pService.get()));
        QVERIFY(svc.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void cleanupTestCase() {
        if (m_pService) {
            ServiceBus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }
    void init() {
        if (m_pService) {
            m_pService->m_aNotices.clear();
        }
    }

    void eachNoticeSaysWhatHappened() {
        CDesktopNotifier notifier(QDBusConnection::sessionBus());
        QCOMPARE(notifier.LinkLost(), 0);
        QCOMPARE(notifier.LinkRestored(), 0);
        QCOMPARE(notifier.OnAirRefused(), 0);
        QCOMPARE(notifier.RecordingSaved(QStringLiteral("20260101_120000.mp3")), 0);
        QVERIFY(QTest::qWaitFor([this] { return m_pService->m_aNotices.size() == 4; }, 5000));
        const auto& a = m_pService->m_aNotices;
        QCOMPARE(a[0].szSummary, QStringLiteral("接続が切れました"));
        QCOMPARE(a[1].szSummary, QStringLiteral("接続が戻りました"));
        QCOMPARE(a[2].szSummary, QStringLiteral("誰かは放送中。"));
        QCOMPARE(a[2].szBody, QStringLiteral("チャンネルが空くまでまってちょ。"));
        QCOMPARE(a[3].szSummary, QStringLiteral("録音を保存しました"));
        QCOMPARE(a[3].szBody, QStringLiteral("20260101_120000.mp3"));
        for (const SNotice& n : a) {
            QCOMPARE(n.szAppIcon, QStringLiteral("talvane"));
            QCOMPARE(n.nExpire, -1);
        }
    }

    void withoutServiceOrBusNothingFails() {
        CDesktopNotifier noBus(QDBusConnection(QStringLiteral("never connected")));
        QCOMPARE(noBus.LinkLost(), -1);
        QVERIFY(ServiceBus().unregisterService(QStringLiteral("org.freedesktop.Notifications")));
        CDesktopNotifier notifier(QDBusConnection::sessionBus());
        QCOMPARE(notifier.LinkLost(), 0);
        QTest::qWait(200);
        QVERIFY(m_pService->m_aNotices.empty());
        QVERIFY(ServiceBus().registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void linkWatchReportsLossAndReturn() {
        CLinkWatch watch;
        const struct {
            bool bLinked;
            CLinkWatch::EChange eExpected;
        } aSteps[] = {{false, CLinkWatch::NONE}, {true, CLinkWatch::NONE},
                      {true, CLinkWatch::NONE},  {false, CLinkWatch::LOST},
                      {false, CLinkWatch::NONE}, {true, CLinkWatch::RESTORED},
                      {false, CLinkWatch::LOST}, {true, CLinkWatch::RESTORED}};
        for (const auto& step : aSteps) {
            QCOMPARE(watch.Update(step.bLinked), step.eExpected);
        }
    }

    void windowSendsItsOwnNotices() {
        CTempCwd cwd;
        WriteFileBytes("talvane.ini", Utf8ToCp932("[たるばね]\nSocketBind=0\n"));
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        {
            CMainWindow wnd(core, link);
            QVERIFY(!wnd.windowIcon().isNull());
            QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
            // A refused ONAIR (say from the hotkey while another program has the focus).
            link.ShowMessage(Utf8ToCp932("チャンネルが空くまでまってちょ。"),
                             Utf8ToCp932("誰かは放送中。"), EMessageIcon::Information);
            QVERIFY(QTest::qWaitFor([&] { return m_pService->m_aNotices.size() == 1; }, 5000));
            QCOMPARE(recorder.m_aBoxes.size(), size_t{1});
            QCOMPARE(m_pService->m_aNotices[0].szSummary, QStringLiteral("誰かは放送中。"));
            // The link as the presence tick sees it, once a second.
            core.m_ctx.m_nLinkTimer = LINK_TTL;
            QTest::qWait(1300);
            core.m_ctx.m_nLinkTimer = 0;
            QVERIFY(QTest::qWaitFor([&] { return m_pService->m_aNotices.size() == 2; }, 5000));
            core.m_ctx.m_nLinkTimer = LINK_TTL;
            QVERIFY(QTest::qWaitFor([&] { return m_pService->m_aNotices.size() == 3; }, 5000));
            QCOMPARE(m_pService->m_aNotices[1].szSummary, QStringLiteral("接続が切れました"));
            QCOMPARE(m_pService->m_aNotices[2].szSummary, QStringLiteral("接続が戻りました"));
            // The core's own notices, from any thread: a recording saved, a device gone, a
            // recording stopped by a failed write (with the file that keeps what came before), the
            // chosen device unplugged mid-session (with the one used instead).
            std::thread worker([&link] {
                link.ShowNotice(ENotice::RecordingSaved, "20260101_120000.mp3");
                link.ShowNotice(ENotice::DeviceMissing, "ALSA: USB Mic");
                link.ShowNotice(ENotice::RecordingStopped, "20260101_120000.opus");
                link.ShowNotice(ENotice::DeviceMoved, "Headset\nSpeakers");
            });
            worker.join();
            QVERIFY(QTest::qWaitFor([&] { return m_pService->m_aNotices.size() == 7; }, 5000));
            QCOMPARE(m_pService->m_aNotices[6].szSummary,
                     QStringLiteral("サウンドデバイスが外れました"));
            QCOMPARE(m_pService->m_aNotices[6].szBody,
                     QStringLiteral("Headset が外れました。Speakers を使います。"));
            QCOMPARE(m_pService->m_aNotices[5].szSummary,
                     QStringLiteral("録音ファイルに書き込めません"));
            QVERIFY(
                m_pService->m_aNotices[5].szBody.contains(QStringLiteral("20260101_120000.opus")));
            QCOMPARE(m_pService->m_aNotices[3].szSummary, QStringLiteral("録音を保存しました"));
            QCOMPARE(m_pService->m_aNotices[3].szBody, QStringLiteral("20260101_120000.mp3"));
            QCOMPARE(m_pService->m_aNotices[4].szSummary,
                     QStringLiteral("サウンドデバイスが見つかりません"));
            QVERIFY(m_pService->m_aNotices[4].szBody.contains(QStringLiteral("ALSA: USB Mic")));
            QCOMPARE(recorder.m_aBoxes.size(), size_t{1});  // notices, not boxes
            core.m_socket.Stop();
        }
    }

    // ONAIR refused for want of a link, at every press of a held push-to-talk key: one notice
    // and a line in the status panel until the link is up; the next loss of the link tells
    // again.
    void onAirWithoutALinkIsToldOnceUntilTheLinkIsUp() {
        CTempCwd cwd;
        CUdpPeer silent;  // a server that never answers
        WriteFileBytes("talvane.ini",
                       Utf8ToCp932("[たるばね]\nSocketBind=0\nRemoteHost=127.0.0.1\nRemotePort=" +
                                   std::to_string(silent.Port()) + "\n"));
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        CMainWindow wnd(core, link);
        QVERIFY(QTest::qWaitFor([&] { return wnd.IsInitialised(); }, 5000));
        const QString szHint = QStringLiteral("リンクがつながるまで ONAIR できません");
        QLabel* pStatus = wnd.Label(IDC_STATUS);
        link.SetControlText(IDC_STATUS, "Mode: s/c client\nLINK: ERROR.\n");
        QTRY_VERIFY(pStatus->text().contains(QStringLiteral("応答がありません")));
        QVERIFY(!pStatus->text().contains(szHint));
        for (int nSpell = 1; nSpell <= 2; ++nSpell) {
            for (int i = 0; i < 3; ++i) {
                link.ShowNotice(ENotice::OnAirNeedsLink, std::string());
            }
            // Sent after them on the same bus: once it is there, nothing else is on its way.
            link.ShowNotice(ENotice::RecordingSaved, "marker.opus");
            QTRY_COMPARE(m_pService->m_aNotices.size(), size_t(2 * nSpell));
            const SNotice& notice = m_pService->m_aNotices[2 * nSpell - 2];
            QCOMPARE(notice.szSummary, QStringLiteral("放送できません"));
            QVERIFY2(notice.szBody.startsWith(szHint), qPrintable(notice.szBody));
            QCOMPARE(m_pService->m_aNotices[2 * nSpell - 1].szBody, QStringLiteral("marker.opus"));
            QTRY_VERIFY2(pStatus->text().contains(szHint), qPrintable(pStatus->text()));
            link.SetControlText(IDC_STATUS, "Mode: s/c client\nLINK: ERROR.\n");
            QTest::qWait(50);
            QTRY_VERIFY(pStatus->text().contains(szHint));  // said on every status until linked
            link.SetControlText(IDC_STATUS, "Mode: s/c client\nLINK: OK.\n");
            QTRY_VERIFY(pStatus->text().contains(QStringLiteral("LINK: OK.")) ||
                        pStatus->text().contains(QStringLiteral("リンク: OK")));
            link.SetControlText(IDC_STATUS, "Mode: s/c client\nLINK: ERROR.\n");
            QTRY_VERIFY(pStatus->text().contains(QStringLiteral("応答がありません")));
            QVERIFY2(!pStatus->text().contains(szHint), qPrintable(pStatus->text()));
        }
        QVERIFY(recorder.m_aBoxes.empty());
        core.m_socket.Stop();
    }

private:
    QDBusConnection ServiceBus() {
        return QDBusConnection::connectToBus(QString::fromStdString(m_pBus->Address()),
                                             QStringLiteral("service"));
    }

    std::unique_ptr<CPrivateBus> m_pBus;
    std::unique_ptr<CFakeNotificationService> m_pService;
};

QTEST_MAIN(NotifierTest)
#include "NotifierTest.moc"
