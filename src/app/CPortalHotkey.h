#pragma once
// A push-to-talk key where no program may grab keys (Wayland): the desktop portal's global
// shortcuts (org.freedesktop.portal.GlobalShortcuts on the session bus). The portal answers
// each call later, through a Response signal on a request object whose path we predict from
// our bus name and a token, so we listen there before calling. Start creates a session, binds
// one shortcut with the chosen key as its preferred trigger (the desktop may ask the user or
// choose another), then pressed()/released() follow the session's Activated/Deactivated.
//
// Thread rules: GUI thread only.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QKeySequence>
#include <QObject>
#include <QVariantMap>

class CPortalHotkey : public QObject {
    Q_OBJECT
public:
    explicit CPortalHotkey(const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~CPortalHotkey() override;

    // Whether the portal's service runs or can be started on the bus.
    bool IsAvailable() const;
    // Asks for the shortcut: 0 asked (the answer comes later, see IsActive), -1 no bus,
    // -2 no key.
    int Start(const QKeySequence& key);
    // Closes the session; a held key is released.
    void Stop();
    // The shortcut is bound and its signals arrive.
    bool IsActive() const { return m_eState == BOUND; }

    // The key in the portal's trigger notation ("CTRL+SHIFT+F9", "LOGO+space").
    static QString TriggerOf(const QKeySequence& key);

signals:
    void pressed();
    void released();
    void bound();   // the portal accepted the shortcut
    void failed();  // the portal or the user refused it

private slots:
    void OnSessionResponse(uint nResponse, const QVariantMap& results);
    void OnBindResponse(uint nResponse, const QVariantMap& results);
    void OnActivated(const QDBusObjectPath& session, const QString& szId, qulonglong nTime,
                     const QVariantMap& options);
    void OnDeactivated(const QDBusObjectPath& session, const QString& szId, qulonglong nTime,
                       const QVariantMap& options);

private:
    enum EState { IDLE, CREATING, BINDING, BOUND };

    QString ListenForResponse(const char* pszSlot);
    void StopListening();
    void Fail(const char* pszFormat, uint nResponse);  // a log format with one %d
    bool IsOurs(const QDBusObjectPath& session, const QString& szId) const;

    QDBusConnection m_bus;
    EState m_eState = IDLE;
    QString m_szTrigger;
    QString m_szRequestPath;  // the request whose Response we wait for
    QString m_szSession;      // the session's object path once created
    bool m_bDown = false;
    unsigned m_nToken = 0;
};
