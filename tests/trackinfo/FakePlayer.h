#pragma once
// A small media player on a bus, enough to be followed: it owns "org.mpris.MediaPlayer2.<name>",
// answers Get and GetAll for the player interface and reports changes by PropertiesChanged.
// Qt hands calls to a virtual object on its bus thread, so the properties are kept under a lock.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>

class CFakePlayer : public QDBusVirtualObject {
public:
    CFakePlayer(const QString& szAddress, const QString& szName);
    ~CFakePlayer() override;

    bool IsOnBus() const { return m_bOnBus; }
    void SetPlaying(bool bPlaying);
    void SetMetadata(const QString& szTitle, const QStringList& aArtists, const QString& szUrl);
    // Gives up the bus name, as a player that quits.
    void Leave();

    QString introspect(const QString& szPath) const override;
    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override;

private:
    void ReportChanged(const QString& szProperty);

    QString m_szConnection;
    QString m_szBusName;
    QDBusConnection m_bus;
    mutable std::mutex m_lock;
    QVariantMap m_props;  // under m_lock
    bool m_bOnBus = false;
};
