/*
 * Turns a player's D-Bus property maps into an SMprisPlayer and composes the announcement from it.
 * The two argument helpers unwrap values that may still be a QDBusArgument, ApplyMprisProperties
 * fills the player from them, and ComposeMprisAnnouncement cleans each value and joins six fields,
 * each followed by the separator.
 */
#include "MprisAnnouncement.h"

#include <QDBusArgument>
#include <QStringList>
#include <QUrl>

namespace {

const QString SEPARATOR = QStringLiteral("\\0");
const QString MPRIS_PREFIX = QStringLiteral("org.mpris.MediaPlayer2.");

// A value must neither end the text early nor open a field of its own. A character whose CP932
// form is 0x5C (backslash, yen sign) before a "0" would read as a separator, so it becomes the
// full-width backslash.
QString Clean(QString sz) {
    // A NUL would end the receiver's text early, so it becomes a space.
    sz.replace(QChar(u'\0'), QChar(u' '));
    for (qsizetype i = 0; i + 1 < sz.size(); ++i) {
        const QChar c = sz[i];
        // Only a backslash or yen sign directly followed by "0" is replaced; one at the end or
        // before another character stays.
        if ((c == u'\\' || c == u'\u00A5') && sz[i + 1] == u'0') {
            sz[i] = QChar(u'\uFF3C');
        }
    }
    return sz;
}

}  // namespace

QVariantMap MprisArgumentToMap(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    }
    return value.toMap();
}

QStringList MprisArgumentToStringList(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    }
    if (value.userType() == QMetaType::QString) {
        return {value.toString()};  // some players send a lone artist as a plain string
    }
    return value.toStringList();
}

bool ApplyMprisProperties(SMprisPlayer& player, const QVariantMap& props) {
    bool bChanged = false;
    if (props.contains(QStringLiteral("PlaybackStatus"))) {
        // Any other status, such as "Paused" or "Stopped", counts as not playing.
        player.bPlaying =
            props.value(QStringLiteral("PlaybackStatus")).toString() == QStringLiteral("Playing");
        bChanged = true;
    }
    if (props.contains(QStringLiteral("Metadata"))) {
        const QVariantMap meta = MprisArgumentToMap(props.value(QStringLiteral("Metadata")));
        // A missing key yields an empty string, so metadata without a title clears the earlier
        // title rather than keeping it.
        player.szTitle = meta.value(QStringLiteral("xesam:title")).toString();
        const QStringList aArtists =
            MprisArgumentToStringList(meta.value(QStringLiteral("xesam:artist")));
        player.szArtist = aArtists.isEmpty() ? QString() : aArtists.first();
        const QString szUrl = meta.value(QStringLiteral("xesam:url")).toString();
        player.szFileName = szUrl.isEmpty() ? QString() : QUrl(szUrl).fileName();
        bChanged = true;
    }
    return bChanged;
}

QString ComposeMprisAnnouncement(const SMprisPlayer& player) {
    QString szName = player.szBusName;
    // Example: "org.mpris.MediaPlayer2.vlc" is announced as "vlc"; a name without the prefix stays
    // whole.
    if (szName.startsWith(MPRIS_PREFIX)) {
        szName = szName.mid(MPRIS_PREFIX.size());
    }
    const QString aFields[] = {
        Clean(szName),
        QStringLiteral("Music"),
        player.bPlaying ? QStringLiteral("1") : QStringLiteral("0"),
        Clean(player.szFileName),
        Clean(player.szTitle),
        Clean(player.szArtist),
    };
    QString szText;
    for (const QString& szField : aFields) {
        szText += szField + SEPARATOR;
    }
    return szText;
}

QString ComposeSilentAnnouncement() {
    // A default player has an empty name, "0" in field 3 and empty values, so only "Music" and "0"
    // appear between the separators.
    SMprisPlayer none;
    return ComposeMprisAnnouncement(none);
}
