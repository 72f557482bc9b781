/*
 * Runs a fake MPRIS player as a virtual D-Bus object on its own named connection to the given bus
 * address. The constructor connects, registers the object and claims the player bus name. The
 * setters change the property map under m_lock and emit PropertiesChanged. handleMessage, which Qt
 * calls on its bus thread, serves Get and GetAll from the same map under that lock. Leave and the
 * destructor release the name, then the object, then the connection.
 */
#include "FakePlayer.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace {

const QString PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

// The connection name includes the player's name, so several fakes can share one bus address.
// IsOnBus is true only when the connection, the object and the bus name all succeed, with each
// step tried only if the one before it worked.
CFakePlayer::CFakePlayer(const QString& szAddress, const QString& szName)
    : m_szConnection(QStringLiteral("fake-player-") + szName),
      m_szBusName(QStringLiteral("org.mpris.MediaPlayer2.") + szName),
      m_bus(QDBusConnection::connectToBus(szAddress, m_szConnection)) {
    m_props[QStringLiteral("PlaybackStatus")] = QStringLiteral("Stopped");
    m_props[QStringLiteral("Metadata")] = QVariantMap();
    m_bOnBus = m_bus.isConnected() &&
               m_bus.registerVirtualObject(PATH, this, QDBusConnection::SingleNode) &&
               m_bus.registerService(m_szBusName);
}

// The bus name is released first, then the object path, and the named connection is dropped last.
CFakePlayer::~CFakePlayer() {
    Leave();
    m_bus.unregisterObject(PATH);
    QDBusConnection::disconnectFromBus(m_szConnection);
}

void CFakePlayer::Leave() {
    if (m_bOnBus) {
        m_bus.unregisterService(m_szBusName);
        m_bOnBus = false;
    }
}

void CFakePlayer::SetPlaying(bool bPlaying) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_props[QStringLiteral("PlaybackStatus")] =
        bPlaying ? QStringLiteral("Playing") : QStringLiteral("Paused");
    ReportChanged(QStringLiteral("PlaybackStatus"));
}

void CFakePlayer::SetMetadata(const QString& szTitle, const QStringList& aArtists,
                              const QString& szUrl) {
    // A track id is always present; title and URL are added only when non-empty, while the artist
    // list goes in even when empty.
    QVariantMap meta;
    meta[QStringLiteral("mpris:trackid")] =
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/example/track/1")));
    if (!szTitle.isEmpty()) {
        meta[QStringLiteral("xesam:title")] = szTitle;
    }
    meta[QStringLiteral("xesam:artist")] = aArtists;
    if (!szUrl.isEmpty()) {
        meta[QStringLiteral("xesam:url")] = szUrl;
    }
    // The lock is taken only around the map update and the signal; the metadata map is built
    // without it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_props[QStringLiteral("Metadata")] = meta;
    ReportChanged(QStringLiteral("Metadata"));
}

void CFakePlayer::ReportChanged(const QString& szProperty) {
    // The caller holds m_lock. The signal's arguments follow the standard PropertiesChanged form:
    // the interface name, the changed values, and an empty invalidated list.
    QDBusMessage signal =
        QDBusMessage::createSignal(PATH, PROPERTIES, QStringLiteral("PropertiesChanged"));
    QVariantMap changed;
    changed[szProperty] = m_props.value(szProperty);
    signal << PLAYER << changed << QStringList();
    m_bus.send(signal);
}

QString CFakePlayer::introspect(const QString&) const {
    return QString();
}

bool CFakePlayer::handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) {
    // Only Properties calls with at least an interface argument are handled; any other message
    // returns false.
    if (msg.interface() != PROPERTIES || msg.arguments().isEmpty()) {
        return false;
    }
    const bool bPlayer = msg.arguments().first().toString() == PLAYER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (msg.member() == QStringLiteral("GetAll")) {
        // GetAll for any interface other than the player's returns an empty map.
        connection.send(msg.createReply(QVariant(bPlayer ? m_props : QVariantMap())));
        return true;
    }
    if (msg.member() == QStringLiteral("Get") && msg.arguments().size() == 2 && bPlayer) {
        const QString szName = msg.arguments()[1].toString();
        // A property name that is not in the map yields a default QVariant wrapped in a
        // QDBusVariant.
        connection.send(msg.createReply(QVariant::fromValue(QDBusVariant(m_props.value(szName)))));
        return true;
    }
    return false;
}
