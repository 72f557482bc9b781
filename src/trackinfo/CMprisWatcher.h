#pragma once
// Follows the media players on a D-Bus bus (MPRIS) and tells the now-playing receiver what they
// play: on every change of a player's metadata or playback status it posts an announcement
// (see MprisAnnouncement.h) to CTrackInfo.
//
// Thread rules: a QObject of the thread that builds it. That thread must run a Qt event loop
// (the program uses the GUI thread's QCoreApplication loop); every bus reply and signal is
// handled there, and no call ever blocks on the bus. Build it after the QCoreApplication and
// the CTrackInfo, destroy it before either (it posts to the receiver until Stop or destruction).
//
// Which player is announced: the one that changed, if it is playing; else one that is playing;
// else the one that changed. When the announced player leaves the bus, another playing one is
// announced, or an inactive empty announcement. With no bus connection nothing is announced.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <vector>

#include "MprisAnnouncement.h"

class CTrackInfo;
class QDBusMessage;
class QDBusPendingCall;
class QDBusServiceWatcher;

class CMprisWatcher : public QObject {
    Q_OBJECT

public:
    // Watches the session bus.
    explicit CMprisWatcher(CTrackInfo& trackInfo, QObject* pParent = nullptr);
    // Watches the given bus (tests hand over a private one).
    CMprisWatcher(CTrackInfo& trackInfo, const QDBusConnection& bus, QObject* pParent = nullptr);
    ~CMprisWatcher() override;

    // Starts following the players and asks those already on the bus for their state.
    // Returns 0, or -1 when there is no bus connection (then it stays idle).
    int Start();
    // Stops following; replies still on their way are dropped. Start may be called again.
    void Stop();
    bool IsRunning() const { return m_bRunning; }

private slots:
    void OnPropertiesChanged(const QDBusMessage& msg);

private:
    void OnOwnerChanged(const QString& szName, const QString& szNewOwner);
    void OnNameList(const QStringList& aNames);
    void RequestOwner(const QString& szName);
    void RequestProperties(const QString& szName);
    // Runs fnReply with the reply's message when a call answers while this run is still on.
    template <typename F>
    void WhenAnswered(const QDBusPendingCall& call, F fnReply);

    SMprisPlayer& FindOrAdd(const QString& szName);
    SMprisPlayer* Find(const QString& szName);
    void RemovePlayer(const QString& szName);
    void AnnounceAfterChangeOf(const QString& szName);
    void AnnounceAnyPlaying();
    void Announce(const QString& szText);

    CTrackInfo& m_trackInfo;
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_pServiceWatcher = nullptr;  // a child while running
    std::vector<SMprisPlayer> m_aPlayers;
    QString m_szAnnouncedPlayer;  // bus name of the player announced last; empty for none
    QString m_szLastText;         // the announcement posted last
    bool m_bRunning = false;
    unsigned m_nRun = 0;  // counts Start calls, so that replies of an earlier run are dropped
};
