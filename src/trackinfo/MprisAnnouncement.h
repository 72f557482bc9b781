#pragma once
// What one media player on the session bus is playing, and the announcement that tells the
// receiver about it. Pure functions; any thread.

#include <QString>
#include <QStringList>
#include <QVariantMap>

struct SMprisPlayer {
    QString szBusName;      // e.g. "org.mpris.MediaPlayer2.foo"
    QString szOwner;        // its unique connection name, ":1.42"; empty until known
    bool bPlaying = false;  // PlaybackStatus is "Playing"
    QString szTitle;        // xesam:title
    QString szArtist;       // first of xesam:artist
    QString szFileName;     // the last path segment of xesam:url, decoded
};

// Nested D-Bus containers arrive either already demarshalled or as a QDBusArgument still to be
// read; these accept both (and a plain string as a list of one).
QVariantMap MprisArgumentToMap(const QVariant& value);
QStringList MprisArgumentToStringList(const QVariant& value);

// Takes "PlaybackStatus" and "Metadata" from a property map of the player interface, as
// GetAll answers and PropertiesChanged reports them; other keys are ignored. Returns true when
// something the announcement shows was among them.
bool ApplyMprisProperties(SMprisPlayer& player, const QVariantMap& props);

// The announcement of a player's state: fields separated by backslash-zero, with a closing
// separator; field 1 the player's name, field 2 "Music", field 3 "1" while playing else "0",
// field 4 the file name (used when there is no title), field 5 the title, field 6 the artist.
// A value that itself holds a separator has its backslash replaced by a full-width one.
QString ComposeMprisAnnouncement(const SMprisPlayer& player);

// The announcement that says nothing is playing.
QString ComposeSilentAnnouncement();
