/*
 * Builds desktop notices and sends them as Notify method calls over a D-Bus connection. Each
 * public method picks a translated summary and body and passes them to Notify, which returns 0
 * once the bus accepts the message and -1 when there is no connection or the send fails.
 * CLinkWatch is separate: it turns the link state seen at successive ticks into lost or restored
 * changes.
 */
#include "CDesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "AppStrings.h"
#include "Cp932.h"
#include "MainWindowLink.h"
#include "UiTranslation.h"
#include "WindowControls.h"

namespace {

constexpr const char* NOTIFY_SERVICE = "org.freedesktop.Notifications";
constexpr const char* NOTIFY_PATH = "/org/freedesktop/Notifications";
constexpr const char* NOTIFY_INTERFACE = "org.freedesktop.Notifications";
// Passed as the last Notify argument, so the notification service decides how long the notice
// stays.
constexpr int EXPIRE_DEFAULT = -1;  // the service's own time-out

QString Text(const char* pszSource) {
    return QCoreApplication::translate("CDesktopNotifier", pszSource);
}

}  // namespace

CDesktopNotifier::CDesktopNotifier(const QDBusConnection& bus) : m_bus(bus) {}

int CDesktopNotifier::LinkLost() {
    return Notify(Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "接続が切れました")),
                  Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "相手からの応答がありません。")));
}

int CDesktopNotifier::LinkRestored() {
    return Notify(Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "接続が戻りました")),
                  Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "相手とまた話せます。")));
}

int CDesktopNotifier::OnAirRefused() {
    return Notify(TranslateCoreText(QStringLiteral("誰かは放送中。")),
                  TranslateCoreText(QStringLiteral("チャンネルが空くまでまってちょ。")));
}

int CDesktopNotifier::OnAirNeedsLink() {
    return Notify(Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "放送できません")),
                  UiText(IDS_ONAIR_NEEDS_LINK));
}

int CDesktopNotifier::RecordingSaved(const QString& szFileName) {
    return Notify(Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "録音を保存しました")), szFileName);
}

int CDesktopNotifier::RecordingStopped(const QString& szKept) {
    const QString szSummary =
        Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "録音ファイルに書き込めません"));
    // An empty szKept picks the shorter body, so no "%1" is left unfilled.
    if (szKept.isEmpty()) {
        return Notify(szSummary, Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "録音を止めました。")));
    }
    return Notify(szSummary,
                  Text(QT_TRANSLATE_NOOP("CDesktopNotifier",
                                         "録音を止めました。%1 にそこまでの録音があります。"))
                      .arg(szKept));
}

int CDesktopNotifier::DeviceMissing(const QString& szDevice) {
    return Notify(
        Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "サウンドデバイスが見つかりません")),
        Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "%1 の代わりに既定のデバイスを使います。"))
            .arg(szDevice));
}

int CDesktopNotifier::DeviceMoved(const QString& szGone, const QString& szNow) {
    return Notify(Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "サウンドデバイスが外れました")),
                  Text(QT_TRANSLATE_NOOP("CDesktopNotifier", "%1 が外れました。%2 を使います。"))
                      .arg(szGone, szNow));
}

// The bus is checked first, so with no connection no message is built and the caller gets -1.
int CDesktopNotifier::Notify(const QString& szSummary, const QString& szBody) {
    if (!m_bus.isConnected()) {
        return -1;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QString::fromLatin1(NOTIFY_SERVICE), QString::fromLatin1(NOTIFY_PATH),
        QString::fromLatin1(NOTIFY_INTERFACE), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("talvane"));
    const QString szAppName = TranslateCoreText(QString::fromStdString(Cp932ToUtf8(AppTitle())));
    // Arguments follow the Notify signature: application name, replaces-id 0 for a new notice,
    // icon name, summary, body, an empty action list, hints, and the time-out.
    msg << szAppName << 0u << QStringLiteral("talvane") << szSummary << szBody << QStringList()
        << hints << EXPIRE_DEFAULT;
    // The answer (the notice's number, or an error when no service runs) is of no use here.
    msg.setAutoStartService(true);
    // send queues the call without waiting for a reply, so 0 means only that the bus took it, not
    // that a notice was shown.
    return m_bus.send(msg) ? 0 : -1;
}

// Trace from the start state (unlinked, not lost): true gives NONE as the first link; false then
// gives LOST; true gives RESTORED; any repeated value gives NONE.
CLinkWatch::EChange CLinkWatch::Update(bool bLinked) {
    if (bLinked == m_bLinked) {
        return NONE;
    }
    m_bLinked = bLinked;
    if (!bLinked) {
        m_bLost = true;
        return LOST;
    }
    const bool bWasLost = m_bLost;
    m_bLost = false;
    return bWasLost ? RESTORED : NONE;
}
