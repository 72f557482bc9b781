/*
 * Drives the desktop portal's GlobalShortcuts interface through one session with one shortcut,
 * moving through the states IDLE, CREATING, BINDING and BOUND. Start opens a listener on the
 * predicted request path, then sends CreateSession. OnSessionResponse subscribes to
 * Activated/Deactivated, opens a second listener and sends BindShortcuts. OnBindResponse marks the
 * shortcut bound. Every failure, and Stop, goes back to IDLE, drops the listeners and closes the
 * session. m_bDown makes sure pressed() and released() alternate, however the portal repeats its
 * signals.
 */
#include "CPortalHotkey.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStringList>

#include "DebugLog.h"

namespace {

constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.portal.Session";
// The one shortcut id this object binds; IsOurs drops Activated/Deactivated for any other id.
constexpr const char* SHORTCUT_ID = "push-to-talk";

QString Latin1(const char* psz) {
    return QString::fromLatin1(psz);
}

}  // namespace

// One entry of BindShortcuts' a(sa{sv}).
struct SPortalShortcut {
    QString szId;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(SPortalShortcut)

QDBusArgument& operator<<(QDBusArgument& arg, const SPortalShortcut& shortcut) {
    arg.beginStructure();
    arg << shortcut.szId << shortcut.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SPortalShortcut& shortcut) {
    arg.beginStructure();
    arg >> shortcut.szId >> shortcut.properties;
    arg.endStructure();
    return arg;
}

// Registers both the struct and its list, because BindShortcuts marshals the list and each element
// in it.
CPortalHotkey::CPortalHotkey(const QDBusConnection& bus) : m_bus(bus) {
    qDBusRegisterMetaType<SPortalShortcut>();
    qDBusRegisterMetaType<QList<SPortalShortcut>>();
}

// Stop closes any open session, so the portal does not keep a binding for an object that no longer
// exists.
CPortalHotkey::~CPortalHotkey() {
    Stop();
}

// A blocking check that first asks whether the service is running, then whether the bus can start
// it on demand (ListActivatableNames). Any error reply counts as unavailable.
bool CPortalHotkey::IsAvailable() const {
    if (!m_bus.isConnected() || m_bus.interface() == nullptr) {
        return false;
    }
    const QString szService = Latin1(PORTAL_SERVICE);
    if (m_bus.interface()->isServiceRegistered(szService).value()) {
        return true;
    }
    const QDBusMessage reply = m_bus.call(QDBusMessage::createMethodCall(
        Latin1("org.freedesktop.DBus"), Latin1("/org/freedesktop/DBus"),
        Latin1("org.freedesktop.DBus"), Latin1("ListActivatableNames")));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(szService);
}

// Uses only the first key of the sequence. Modifiers come first, in the fixed order of aMods:
// Ctrl+Shift+F9 gives "CTRL+SHIFT+F9", and Meta+Space gives "LOGO+space". An empty sequence gives
// an empty string.
QString CPortalHotkey::TriggerOf(const QKeySequence& key) {
    if (key.isEmpty()) {
        return {};
    }
    const Qt::KeyboardModifiers mods = key[0].keyboardModifiers();
    QStringList parts;
    const struct {
        Qt::KeyboardModifier eMod;
        const char* pszName;
    } aMods[] = {{Qt::ControlModifier, "CTRL"},
                 {Qt::AltModifier, "ALT"},
                 {Qt::ShiftModifier, "SHIFT"},
                 {Qt::MetaModifier, "LOGO"}};
    for (const auto& mod : aMods) {
        if (mods.testFlag(mod.eMod)) {
            parts << Latin1(mod.pszName);
        }
    }
    // The key by its X keysym name: letters and "space" in lower case, "F9" as it is.
    QString szKey = QKeySequence(key[0].key()).toString(QKeySequence::PortableText);
    // Single-character names such as "A" become "a". Longer names other than Space, like "F9" or
    // "Return", keep Qt's spelling.
    if (szKey.size() == 1 || szKey == QLatin1String("Space")) {
        szKey = szKey.toLower();
    }
    parts << szKey;
    return parts.join(QLatin1Char('+'));
}

// A second Start first tears down the first one. Only 0 means a request went out; the outcome
// arrives later through bound() or failed().
int CPortalHotkey::Start(const QKeySequence& key) {
    Stop();
    if (key.isEmpty()) {
        return -2;
    }
    if (!m_bus.isConnected()) {
        return -1;
    }
    m_szTrigger = TriggerOf(key);
    // The listener is connected before the call is sent, so a Response that comes back quickly
    // cannot be missed. One token names both the request and the session.
    const QString szToken = ListenForResponse(SLOT(OnSessionResponse(uint, QVariantMap)));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), szToken);
    options.insert(QStringLiteral("session_handle_token"), szToken);
    QDBusMessage msg = QDBusMessage::createMethodCall(Latin1(PORTAL_SERVICE), Latin1(PORTAL_PATH),
                                                      Latin1(SHORTCUTS_INTERFACE),
                                                      QStringLiteral("CreateSession"));
    msg << options;
    // The state is set before sending so OnSessionResponse accepts the answer; any Response in
    // another state is treated as a failure.
    m_eState = CREATING;
    // The answer that counts is the Response signal; the call's own reply only carries the
    // request's path, which we predicted.
    m_bus.callWithCallback(msg, nullptr, nullptr);
    return 0;
}

// Safe to call in any state. The signal subscriptions and Close are sent only while a session path
// is known. Close is sent without waiting for its reply.
void CPortalHotkey::Stop() {
    StopListening();
    if (!m_szSession.isEmpty()) {
        m_bus.disconnect(Latin1(PORTAL_SERVICE), Latin1(PORTAL_PATH), Latin1(SHORTCUTS_INTERFACE),
                         QStringLiteral("Activated"), this,
                         SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.disconnect(Latin1(PORTAL_SERVICE), Latin1(PORTAL_PATH), Latin1(SHORTCUTS_INTERFACE),
                         QStringLiteral("Deactivated"), this,
                         SLOT(OnDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.send(QDBusMessage::createMethodCall(Latin1(PORTAL_SERVICE), m_szSession,
                                                  Latin1(SESSION_INTERFACE),
                                                  QStringLiteral("Close")));
        m_szSession.clear();
    }
    m_eState = IDLE;
    if (m_bDown) {
        m_bDown = false;
        emit released();  // a held key must not leave ONAIR on
    }
}

// Each call uses a fresh token, so an old request's path is never reused. Example: with the unique
// name ":1.42" and the first token, the path is
// /org/freedesktop/portal/desktop/request/1_42/talvane1.
QString CPortalHotkey::ListenForResponse(const char* pszSlot) {
    StopListening();
    const QString szToken = QStringLiteral("talvane%1").arg(++m_nToken);
    // The portal names the request after our unique name without its colon, dots as '_'.
    QString szSender = m_bus.baseService().mid(1);
    szSender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_szRequestPath =
        QStringLiteral("%1/request/%2/%3").arg(Latin1(PORTAL_PATH), szSender, szToken);
    m_bus.connect(Latin1(PORTAL_SERVICE), m_szRequestPath, Latin1(REQUEST_INTERFACE),
                  QStringLiteral("Response"), this, pszSlot);
    return szToken;
}

// The slot that was connected is not recorded, so both possible Response slots are disconnected on
// the current path.
void CPortalHotkey::StopListening() {
    if (m_szRequestPath.isEmpty()) {
        return;
    }
    for (const char* pszSlot :
         {SLOT(OnSessionResponse(uint, QVariantMap)), SLOT(OnBindResponse(uint, QVariantMap))}) {
        m_bus.disconnect(Latin1(PORTAL_SERVICE), m_szRequestPath, Latin1(REQUEST_INTERFACE),
                         QStringLiteral("Response"), this, pszSlot);
    }
    m_szRequestPath.clear();
}

// Stop runs before failed() is emitted, so a handler that calls Start again begins from IDLE.
void CPortalHotkey::Fail(const char* pszFormat, uint nResponse) {
    DebugLog(pszFormat, static_cast<int>(nResponse));
    Stop();
    emit failed();
}

// The listener is dropped first, because each request answers only once.
void CPortalHotkey::OnSessionResponse(uint nResponse, const QVariantMap& results) {
    StopListening();
    const QVariant session = results.value(QStringLiteral("session_handle"));
    // Older portals hand the session out as an object path, newer ones as a string.
    m_szSession = session.canConvert<QDBusObjectPath>()
                      ? qvariant_cast<QDBusObjectPath>(session).path()
                      : session.toString();
    // A session path read from a refused answer is still stored here, so that Fail's Stop sends
    // Close for it.
    if (m_eState != CREATING || nResponse != 0 || m_szSession.isEmpty()) {
        Fail("CPortalHotkey: CreateSession refused (%d)", nResponse);
        return;
    }
    // Activated and Deactivated come from the portal's main object for every session, so they are
    // subscribed to here and filtered by IsOurs.
    m_bus.connect(Latin1(PORTAL_SERVICE), Latin1(PORTAL_PATH), Latin1(SHORTCUTS_INTERFACE),
                  QStringLiteral("Activated"), this,
                  SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(Latin1(PORTAL_SERVICE), Latin1(PORTAL_PATH), Latin1(SHORTCUTS_INTERFACE),
                  QStringLiteral("Deactivated"), this,
                  SLOT(OnDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    const QString szToken = ListenForResponse(SLOT(OnBindResponse(uint, QVariantMap)));
    SPortalShortcut shortcut{Latin1(SHORTCUT_ID), {}};
    shortcut.properties.insert(QStringLiteral("description"),
                               tr("プッシュトゥトーク（押している間 ONAIR）"));
    shortcut.properties.insert(QStringLiteral("preferred_trigger"), m_szTrigger);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), szToken);
    QDBusMessage msg = QDBusMessage::createMethodCall(Latin1(PORTAL_SERVICE), Latin1(PORTAL_PATH),
                                                      Latin1(SHORTCUTS_INTERFACE),
                                                      QStringLiteral("BindShortcuts"));
    // The arguments are the session handle as an object path, the shortcut list, an empty
    // parent-window string, and the options carrying the new handle token.
    msg << QVariant::fromValue(QDBusObjectPath(m_szSession))
        << QVariant::fromValue(QList<SPortalShortcut>{shortcut}) << QString() << options;
    m_eState = BINDING;
    m_bus.callWithCallback(msg, nullptr, nullptr);
}

void CPortalHotkey::OnBindResponse(uint nResponse, const QVariantMap& /*results*/) {
    StopListening();
    // Any non-zero response code, or an answer outside BINDING, ends the whole session through
    // Fail.
    if (m_eState != BINDING || nResponse != 0) {
        Fail("CPortalHotkey: BindShortcuts refused (%d)", nResponse);
        return;
    }
    m_eState = BOUND;
    emit bound();
}

// The session path and the id must both match, and the shortcut must be bound. This keeps out
// other sessions' shortcuts and signals that arrive during setup.
bool CPortalHotkey::IsOurs(const QDBusObjectPath& session, const QString& szId) const {
    return m_eState == BOUND && session.path() == m_szSession && szId == Latin1(SHORTCUT_ID);
}

void CPortalHotkey::OnActivated(const QDBusObjectPath& session, const QString& szId, qulonglong,
                                const QVariantMap&) {
    // A repeated Activated while the key is already down emits nothing.
    if (IsOurs(session, szId) && !m_bDown) {
        m_bDown = true;
        emit pressed();
    }
}

void CPortalHotkey::OnDeactivated(const QDBusObjectPath& session, const QString& szId, qulonglong,
                                  const QVariantMap&) {
    if (IsOurs(session, szId) && m_bDown) {
        m_bDown = false;
        emit released();
    }
}
