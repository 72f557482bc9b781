#pragma once
// Desktop notices through the freedesktop notification service (org.freedesktop.Notifications
// on the session bus): the link to the partner or server was lost or came back, ONAIR was
// refused because someone else holds the channel, a recording was saved or stopped on a failed
// write, a chosen sound device
// is gone. Each call sends one
// Notify request and does not wait for its answer; without a bus or a notification service
// nothing is shown and nothing fails.
//
// Thread rules: GUI thread only (the integrator queues core events to it).

#include <QDBusConnection>
#include <QString>

class CDesktopNotifier {
public:
    explicit CDesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // 0 when the notice was sent, -1 when there is no bus.
    int LinkLost();
    int LinkRestored();
    int OnAirRefused();
    // ONAIR stays up: the partner or server does not answer.
    int OnAirNeedsLink();
    int RecordingSaved(const QString& szFileName);
    // A write failed and REC went off; szKept names the files that keep what came before ("" for
    // none).
    int RecordingStopped(const QString& szKept);
    // A saved sound device is gone; the system default is used instead.
    int DeviceMissing(const QString& szDevice);
    // The chosen sound device went away mid-session; szNow plays (or records) instead.
    int DeviceMoved(const QString& szGone, const QString& szNow);

private:
    int Notify(const QString& szSummary, const QString& szBody);

    QDBusConnection m_bus;
};

// Turns the link state seen at each presence tick into notices: lost when a link that was up
// goes down, restored when it comes back after a loss (not at the first link after start).
class CLinkWatch {
public:
    enum EChange { NONE, LOST, RESTORED };
    EChange Update(bool bLinked);

private:
    bool m_bLinked = false;
    bool m_bLost = false;
};
