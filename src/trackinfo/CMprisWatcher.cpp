/*
 * Watches MPRIS media players on a D-Bus connection and posts a now-playing text to CTrackInfo.
 * Start subscribes to property-change signals, watches owner changes of player names and asks the
 * bus for its name list. Each player found has its unique owner looked up and then its Player
 * properties read with GetAll. Every asynchronous reply passes through WhenAnswered, which drops
 * answers from an earlier run. AnnounceAfterChangeOf and AnnounceAnyPlaying choose which player to
 * show and prefer one that plays, and Announce posts only text that differs from the last.
 */
#include "CMprisWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <algorithm>

#include "CTrackInfo.h"
#include "DebugLog.h"

namespace {

const QString MPRIS_PREFIX = QStringLiteral("org.mpris.MediaPlayer2.");
const QString MPRIS_PATTERN = QStringLiteral("org.mpris.MediaPlayer2*");
const QString MPRIS_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PROPERTIES_INTERFACE = QStringLiteral("org.freedesktop.DBus.Properties");
const QString BUS_SERVICE = QStringLiteral("org.freedesktop.DBus");
const QString BUS_PATH = QStringLiteral("/org/freedesktop/DBus");

// A name consisting of the bare prefix "org.mpris.MediaPlayer2." with nothing after it is not
// counted as a player.
bool IsPlayerName(const QString& szName) {
    return szName.startsWith(MPRIS_PREFIX) && szName.size() > MPRIS_PREFIX.size();
}

QDBusMessage BusCall(const QString& szMethod) {
    return QDBusMessage::createMethodCall(BUS_SERVICE, BUS_PATH, BUS_SERVICE, szMethod);
}

}  // namespace

CMprisWatcher::CMprisWatcher(CTrackInfo& trackInfo, QObject* pParent)
    : CMprisWatcher(trackInfo, QDBusConnection::sessionBus(), pParent) {}

CMprisWatcher::CMprisWatcher(CTrackInfo& trackInfo, const QDBusConnection& bus, QObject* pParent)
    : QObject(pParent), m_trackInfo(trackInfo), m_bus(bus) {}

CMprisWatcher::~CMprisWatcher() {
    Stop();
}

int CMprisWatcher::Start() {
    // A second Start while running does nothing and still returns 0.
    if (m_bRunning) {
        return 0;
    }
    if (!m_bus.isConnected()) {
        DebugLog("CMprisWatcher::Start セッションバスへの接続に失敗");
        return -1;
    }
    m_bRunning = true;
    // Each Start begins a new run number; WhenAnswered compares against it so that replies
    // requested before a Stop are ignored after a restart.
    ++m_nRun;
    // Listen first, then ask: a player that changes in between is reported by the signal.
    m_bus.connect(QString(), MPRIS_PATH, PROPERTIES_INTERFACE, QStringLiteral("PropertiesChanged"),
                  this, SLOT(OnPropertiesChanged(QDBusMessage)));
    m_pServiceWatcher = new QDBusServiceWatcher(MPRIS_PATTERN, m_bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_pServiceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString& szName, const QString&, const QString& szNewOwner) {
                OnOwnerChanged(szName, szNewOwner);
            });
    // The first argument of the ListNames reply is the list of every name on the bus.
    WhenAnswered(m_bus.asyncCall(BusCall(QStringLiteral("ListNames"))),
                 [this](const QDBusMessage& reply) {
                     if (!reply.arguments().isEmpty()) {
                         OnNameList(MprisArgumentToStringList(reply.arguments().first()));
                     }
                 });
    return 0;
}

void CMprisWatcher::Stop() {
    if (!m_bRunning) {
        return;
    }
    m_bRunning = false;
    // The disconnect must repeat the exact arguments of the connect, or the subscription would
    // stay in place.
    m_bus.disconnect(QString(), MPRIS_PATH, PROPERTIES_INTERFACE,
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(OnPropertiesChanged(QDBusMessage)));
    delete m_pServiceWatcher;
    m_pServiceWatcher = nullptr;
    // Clearing m_szLastText makes the first announcement after a restart post even when its text
    // matches the one before the Stop.
    m_aPlayers.clear();
    m_szAnnouncedPlayer.clear();
    m_szLastText.clear();
}

template <typename F>
void CMprisWatcher::WhenAnswered(const QDBusPendingCall& call, F fnReply) {
    // The watcher is parented to this object and deletes itself once it has answered.
    auto* pWatcher = new QDBusPendingCallWatcher(call, this);
    const unsigned nRun = m_nRun;
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this, nRun, fnReply](QDBusPendingCallWatcher* pDone) {
                pDone->deleteLater();
                const QDBusMessage reply = pDone->reply();
                // Error replies are discarded, as are replies arriving after Stop or from an
                // earlier run. For example, in run 2 a ListNames answer requested in run 1 carries
                // nRun 1 and is dropped.
                if (m_bRunning && nRun == m_nRun && reply.type() == QDBusMessage::ReplyMessage) {
                    fnReply(reply);
                }
            });
}

void CMprisWatcher::OnNameList(const QStringList& aNames) {
    for (const QString& szName : aNames) {
        // Names that are already known, for example added earlier by an owner change, are skipped,
        // so no duplicate GetNameOwner is sent.
        if (IsPlayerName(szName) && Find(szName) == nullptr) {
            FindOrAdd(szName);
            RequestOwner(szName);
        }
    }
}

void CMprisWatcher::OnOwnerChanged(const QString& szName, const QString& szNewOwner) {
    if (!IsPlayerName(szName)) {
        return;
    }
    // An empty new owner means the name was released, so the player is forgotten.
    if (szNewOwner.isEmpty()) {
        RemovePlayer(szName);
        return;
    }
    // An owner change can arrive before the name list, so the entry is created here when it is
    // missing.
    FindOrAdd(szName).szOwner = szNewOwner;
    RequestProperties(szName);
}

void CMprisWatcher::RequestOwner(const QString& szName) {
    QDBusMessage call = BusCall(QStringLiteral("GetNameOwner"));
    call << szName;
    WhenAnswered(m_bus.asyncCall(call), [this, szName](const QDBusMessage& reply) {
        // The player may have been removed while the call was pending, so it is looked up again
        // rather than captured.
        SMprisPlayer* pPlayer = Find(szName);
        if (pPlayer != nullptr && !reply.arguments().isEmpty()) {
            // Read the state only once its signals can be told apart: whatever changes after
            // this read is then reported by a signal we recognise.
            pPlayer->szOwner = reply.arguments().first().toString();
            RequestProperties(szName);
        }
    });
}

void CMprisWatcher::RequestProperties(const QString& szName) {
    QDBusMessage call = QDBusMessage::createMethodCall(szName, MPRIS_PATH, PROPERTIES_INTERFACE,
                                                       QStringLiteral("GetAll"));
    call << PLAYER_INTERFACE;
    WhenAnswered(m_bus.asyncCall(call), [this, szName](const QDBusMessage& reply) {
        SMprisPlayer* pPlayer = Find(szName);
        if (pPlayer != nullptr && !reply.arguments().isEmpty() &&
            ApplyMprisProperties(*pPlayer, MprisArgumentToMap(reply.arguments().first()))) {
            AnnounceAfterChangeOf(szName);
        }
    });
}

void CMprisWatcher::OnPropertiesChanged(const QDBusMessage& msg) {
    const QList<QVariant> aArgs = msg.arguments();
    // Only changes to the Player interface are used; the sender is matched below against the
    // owners.
    if (!m_bRunning || aArgs.size() < 2 || aArgs[0].toString() != PLAYER_INTERFACE) {
        return;
    }
    const QVariantMap changed = MprisArgumentToMap(aArgs[1]);
    const QStringList aInvalidated =
        aArgs.size() > 2 ? MprisArgumentToStringList(aArgs[2]) : QStringList();
    // Invalidated properties arrive without values, so they are read again with a fresh GetAll.
    const bool bReread = aInvalidated.contains(QStringLiteral("Metadata")) ||
                         aInvalidated.contains(QStringLiteral("PlaybackStatus"));
    // Signals come from the sender's unique name; one connection may own several player names.
    for (SMprisPlayer& player : m_aPlayers) {
        // A player whose owner is not yet known is skipped; the GetAll that follows its owner
        // lookup covers it.
        if (player.szOwner.isEmpty() || player.szOwner != msg.service()) {
            continue;
        }
        const QString szName = player.szBusName;
        if (ApplyMprisProperties(player, changed)) {
            AnnounceAfterChangeOf(szName);
        }
        if (bReread) {
            RequestProperties(szName);
        }
    }
}

SMprisPlayer& CMprisWatcher::FindOrAdd(const QString& szName) {
    if (SMprisPlayer* pPlayer = Find(szName)) {
        return *pPlayer;
    }
    SMprisPlayer player;
    player.szBusName = szName;
    m_aPlayers.push_back(player);
    return m_aPlayers.back();
}

SMprisPlayer* CMprisWatcher::Find(const QString& szName) {
    for (SMprisPlayer& player : m_aPlayers) {
        if (player.szBusName == szName) {
            return &player;
        }
    }
    return nullptr;
}

void CMprisWatcher::RemovePlayer(const QString& szName) {
    // Only removing the player currently announced changes the text; it switches to another
    // playing player or to the silent text.
    std::erase_if(m_aPlayers, [&](const SMprisPlayer& p) { return p.szBusName == szName; });
    if (m_szAnnouncedPlayer == szName) {
        AnnounceAnyPlaying();
    }
}

void CMprisWatcher::AnnounceAfterChangeOf(const QString& szName) {
    const SMprisPlayer* pChosen = Find(szName);
    if (pChosen == nullptr) {
        return;
    }
    // When the changed player has stopped and the announced player still plays, nothing changes.
    // Otherwise the first playing player in list order is chosen, and if none plays the stopped
    // player itself is announced. With A announced but stopped, B playing and C stopping, B is
    // announced.
    if (!pChosen->bPlaying) {
        // A player that stopped does not push aside one that plays.
        const SMprisPlayer* pAnnounced = Find(m_szAnnouncedPlayer);
        if (pAnnounced != nullptr && pAnnounced->bPlaying) {
            return;
        }
        for (const SMprisPlayer& player : m_aPlayers) {
            if (player.bPlaying) {
                pChosen = &player;
                break;
            }
        }
    }
    m_szAnnouncedPlayer = pChosen->szBusName;
    Announce(ComposeMprisAnnouncement(*pChosen));
}

void CMprisWatcher::AnnounceAnyPlaying() {
    for (const SMprisPlayer& player : m_aPlayers) {
        if (player.bPlaying) {
            m_szAnnouncedPlayer = player.szBusName;
            Announce(ComposeMprisAnnouncement(player));
            return;
        }
    }
    // When no player plays, no player is recorded as announced and the silent text is posted.
    m_szAnnouncedPlayer.clear();
    Announce(ComposeSilentAnnouncement());
}

void CMprisWatcher::Announce(const QString& szText) {
    // A repeat of the last posted text is not posted again, so property signals that change
    // nothing visible cost no announcement.
    if (szText == m_szLastText) {
        return;
    }
    m_szLastText = szText;
    // The text is handed over as UTF-16 code units; its size counts code units, not characters.
    m_trackInfo.PostAnnouncement(std::u16string_view(
        reinterpret_cast<const char16_t*>(szText.utf16()), static_cast<size_t>(szText.size())));
}
