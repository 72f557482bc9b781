// The push-to-talk key through a fake desktop portal on a private session bus, as on Wayland:
// the session and the shortcut are asked for with the Request/Response pattern, then the
// portal's Activated/Deactivated drive ONAIR in hold and toggle mode.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "AppGlobals.h"
#include "CPushToTalk.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "PrivateBus.h"
#include "TempDir.h"
#include "TestSettings.h"

namespace {

// The portal's object path, also the prefix of every session and request handle the fake builds,
// so the client can predict them from the tokens it chose.
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Stands in for the core: counts each request to switch ONAIR and applies it to the shared context
// flag the tests poll.
class COnAirCore : public CFakeAppCore {
public:
    void ToggleOnAir(bool bForceOff) override {
        ++m_nToggles;
        // With bForceOff the flag always ends off; otherwise it flips: off becomes on, on becomes
        // off. m_nToggles therefore counts requests, not changes of state.
        m_ctx.m_bOnAir = !(m_ctx.m_bOnAir.load() || bForceOff);
    }
    int m_nToggles = 0;
};

// Answers CreateSession and BindShortcuts as the portal does: the reply names the request, the
// result comes as a Response signal from it. Refuses the binding when told to.
class CFakePortal : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& bus) override {
        const QList<QVariant> args = msg.arguments();
        // The caller's unique bus name starts with a colon, as in ":1.42"; dropping it and turning
        // dots into underscores gives "1_42", the sender part of the handle paths.
        QString szSender = msg.service().mid(1);
        szSender.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (msg.member() == QLatin1String("CreateSession") && args.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args[0]);
            // The session path joins the sender and the client's session_handle_token, and is
            // returned in the Response results under session_handle.
            m_szSession = PORTAL_PATH + QStringLiteral("/session/") + szSender + QLatin1Char('/') +
                          options.value(QStringLiteral("session_handle_token")).toString();
            Respond(msg, bus, szSender, options, 0,
                    {{QStringLiteral("session_handle"), m_szSession}});
            return true;
        }
        // The second argument is an array of (id, properties) structures; the fourth holds the
        // options with the handle_token used for the request path.
        if (msg.member() == QLatin1String("BindShortcuts") && args.size() == 4) {
            m_szBoundSession = qdbus_cast<QDBusObjectPath>(args[0]).path();
            const QDBusArgument shortcuts = args[1].value<QDBusArgument>();
            shortcuts.beginArray();
            // Only the last shortcut's id and trigger are kept, so the checks below assume one
            // shortcut per binding.
            while (!shortcuts.atEnd()) {
                QString szId;
                QVariantMap props;
                shortcuts.beginStructure();
                shortcuts >> szId >> props;
                shortcuts.endStructure();
                m_szShortcutId = szId;
                m_szTrigger = props.value(QStringLiteral("preferred_trigger")).toString();
            }
            shortcuts.endArray();
            // A refused binding answers with response 1 and no results; any nonzero response means
            // the binding did not take.
            Respond(msg, bus, szSender, qdbus_cast<QVariantMap>(args[3]), m_bRefuse ? 1u : 0u, {});
            return true;
        }
        return false;
    }
    // Emits Activated or Deactivated from the portal path with the given session, the bound
    // shortcut id, a zero timestamp and empty options; passing a foreign session lets a test send
    // a key the client must ignore.
    void Key(const QDBusConnection& bus, bool bDown, const QString& szSession) {
        QDBusMessage signal = QDBusMessage::createSignal(
            PORTAL_PATH, SHORTCUTS,
            bDown ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        signal << QVariant::fromValue(QDBusObjectPath(szSession)) << m_szShortcutId << qulonglong{0}
               << QVariantMap();
        bus.send(signal);
    }

    QString m_szSession, m_szBoundSession, m_szShortcutId, m_szTrigger;
    bool m_bRefuse = false;

private:
    // Replies with the request path built from the caller's handle_token, then emits Response from
    // that same path, so the result reaches the client as a signal matched by the token it chose.
    static void Respond(const QDBusMessage& msg, const QDBusConnection& bus,
                        const QString& szSender, const QVariantMap& options, uint nResponse,
                        const QVariantMap& results) {
        const QString szRequest = PORTAL_PATH + QStringLiteral("/request/") + szSender +
                                  QLatin1Char('/') +
                                  options.value(QStringLiteral("handle_token")).toString();
        bus.send(msg.createReply(QVariant::fromValue(QDBusObjectPath(szRequest))));
        QDBusMessage response =
            QDBusMessage::createSignal(szRequest, QStringLiteral("org.freedesktop.portal.Request"),
                                       QStringLiteral("Response"));
        response << nResponse << results;
        bus.send(response);
    }
};

}  // namespace

class PortalHotkeyTest : public QObject {
    Q_OBJECT
private slots:
    // Skips every test when no private dbus-daemon starts, and points the session bus at it before
    // any code asks for the session bus.
    void initTestCase() {
        m_pBus = std::make_unique<CPrivateBus>();
        if (m_pBus->Address().empty()) {
            QSKIP("dbus-daemon did not start");
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(m_pBus->Address()));
        // A set WAYLAND_DISPLAY makes the push-to-talk key go through the portal.
        qputenv("WAYLAND_DISPLAY", "wayland-test");  // the portal, not an X grab
        m_pPortal = std::make_unique<CFakePortal>();
        QDBusConnection svc = ServiceBus();
        QVERIFY(svc.isConnected());
        QVERIFY(svc.registerVirtualObject(PORTAL_PATH, m_pPortal.get()));
        QVERIFY(svc.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    void cleanupTestCase() {
        if (m_pPortal) {
            ServiceBus().unregisterObject(PORTAL_PATH);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }
    // Each test runs in a fresh temporary directory, so settings written by one never reach the
    // next; refusal is switched off again.
    void init() {
        m_pCwd = std::make_unique<CTempCwd>();
        m_pPortal->m_bRefuse = false;
    }
    void cleanup() { m_pCwd.reset(); }

    // Modifiers come out upper case in a fixed order, ALT before LOGO for Meta, while the key name
    // stays as the portal expects: "Meta+Alt+F12" gives "ALT+LOGO+F12", "Ctrl+Space" gives
    // "CTRL+space".
    void triggerNotation() {
        const struct {
            const char* pszKey;
            const char* pszTrigger;
        } aCases[] = {{"F9", "F9"},
                      {"Ctrl+Space", "CTRL+space"},
                      {"Ctrl+Shift+A", "CTRL+SHIFT+a"},
                      {"Meta+Alt+F12", "ALT+LOGO+F12"}};
        for (const auto& c : aCases) {
            QCOMPARE(
                CPortalHotkey::TriggerOf(QKeySequence::fromString(QString::fromLatin1(c.pszKey))),
                QString::fromLatin1(c.pszTrigger));
        }
    }

    void holdKeepsOnAirWhileActivated() {
        WriteSettings("PttKey=Ctrl+F9\nPttMode=0\n");
        COnAirCore core;
        CPushToTalk ptt(core);
        QCOMPARE(ptt.Start(), 2);
        QVERIFY(QTest::qWaitFor([&] { return ptt.Portal().IsActive(); }, 5000));
        QCOMPARE(m_pPortal->m_szTrigger, QStringLiteral("CTRL+F9"));
        // The shortcut must be bound to the session that CreateSession handed out.
        QCOMPARE(m_pPortal->m_szBoundSession, m_pPortal->m_szSession);
        m_pPortal->Key(ServiceBus(), true, m_pPortal->m_szSession);
        QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load(); }, 5000));
        // Another session's shortcut is not ours; a repeated activation changes nothing.
        m_pPortal->Key(ServiceBus(), false, PORTAL_PATH + QStringLiteral("/session/x/y"));
        m_pPortal->Key(ServiceBus(), true, m_pPortal->m_szSession);
        QTest::qWait(300);
        QVERIFY(core.m_ctx.m_bOnAir.load());
        QCOMPARE(core.m_nToggles, 1);
        m_pPortal->Key(ServiceBus(), false, m_pPortal->m_szSession);
        QVERIFY(QTest::qWaitFor([&] { return !core.m_ctx.m_bOnAir.load(); }, 5000));
        QCOMPARE(core.m_nToggles, 2);
    }

    void toggleSwitchesOnEachActivation() {
        WriteSettings("PttKey=F10\nPttMode=1\n");
        COnAirCore core;
        CPushToTalk ptt(core);
        QCOMPARE(ptt.Start(), 2);
        QVERIFY(QTest::qWaitFor([&] { return ptt.Portal().IsActive(); }, 5000));
        // In toggle mode each press and release flips ONAIR once: on, off, on, three toggles in
        // all; the last wait lets any stray toggle show up before counting.
        for (bool bExpected : {true, false, true}) {
            m_pPortal->Key(ServiceBus(), true, m_pPortal->m_szSession);
            m_pPortal->Key(ServiceBus(), false, m_pPortal->m_szSession);
            QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load() == bExpected; }, 5000));
        }
        QTest::qWait(200);
        QCOMPARE(core.m_nToggles, 3);
    }

    void aRefusedShortcutOrStopLeavesOnAirOff() {
        WriteSettings("PttKey=F11\nPttMode=0\n");
        COnAirCore core;
        CPushToTalk ptt(core);
        // Set before Start so the first binding is answered with a nonzero response and the failed
        // signal fires.
        m_pPortal->m_bRefuse = true;
        QSignalSpy failed(&ptt.Portal(), &CPortalHotkey::failed);
        QCOMPARE(ptt.Start(), 2);
        QVERIFY(failed.wait(5000));
        QVERIFY(!ptt.Portal().IsActive());
        // Bound, held, then the key is changed: the held key lets go.
        m_pPortal->m_bRefuse = false;
        QCOMPARE(ptt.Start(), 2);
        QVERIFY(QTest::qWaitFor([&] { return ptt.Portal().IsActive(); }, 5000));
        m_pPortal->Key(ServiceBus(), true, m_pPortal->m_szSession);
        QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load(); }, 5000));
        ptt.Portal().Stop();
        // Checked with no wait: stopping the portal while the key is held turns ONAIR off before
        // Stop returns.
        QVERIFY(!core.m_ctx.m_bOnAir.load());
    }

private:
    // Opens the named "service" connection, or returns it when already open, so the fake answers
    // from a connection of its own; cleanupTestCase closes it by that name.
    QDBusConnection ServiceBus() {
        return QDBusConnection::connectToBus(QString::fromStdString(m_pBus->Address()),
                                             QStringLiteral("service"));
    }

    std::unique_ptr<CPrivateBus> m_pBus;
    std::unique_ptr<CFakePortal> m_pPortal;
    // Held per test and reset in cleanup, ending that test's temporary working directory.
    std::unique_ptr<CTempCwd> m_pCwd;
};

QTEST_MAIN(PortalHotkeyTest)
#include "PortalHotkeyTest.moc"
