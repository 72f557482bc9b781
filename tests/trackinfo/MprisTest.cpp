/*
 * Tests the watcher that follows media players over D-Bus and writes the shown line and active
 * flag into a CTrackInfo. Each fixture test gets its own dbus-daemon from CPrivateBus and a
 * connection named "watcher" to it, and fake players join that bus on their own connections. The
 * watcher is built on the fixture's connection, started, and checked by running the Qt event loop
 * until the info's text and flag match. TearDown must destroy the watcher before the named
 * connection is dropped. The last test gives the watcher a bus that cannot be reached.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "CMprisWatcher.h"
#include "CTrackInfo.h"
#include "Cp932.h"
#include "FakePlayer.h"
#include "PrivateBus.h"

namespace {

// Qt D-Bus needs a QCoreApplication, so one is created only if none exists yet; the static pointer
// makes this happen once per process. Argc and argv are static because QCoreApplication keeps
// referring to them for as long as it lives.
void EnsureApplication() {
    static int nArgc = 1;
    static char szName[] = "trackinfo_mpris_tests";
    static char* apszArgv[] = {szName, nullptr};
    static QCoreApplication* pApp =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(nArgc, apszArgv);
    (void)pApp;
}

// Runs this thread's event loop until the condition holds; generous for a loaded machine.
bool RunUntil(const std::function<bool()>& fnDone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Each pass runs a fresh event loop for 10 ms so that queued D-Bus signals and replies
        // reach the watcher on this thread before the condition is checked again.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

std::string Text(const CTrackInfo& info) {
    char szText[TRACK_TEXT_SIZE];
    // GetText fills the whole TRACK_TEXT_SIZE buffer, and building the string stops at its first
    // NUL.
    info.GetText(szText);
    return szText;
}

// The line as the receiver keeps it, from the UTF-8 the test writes.
std::string Line(const char* pszUtf8) {
    // The info holds CP932 bytes, so non-ASCII lines are compared only after the same conversion.
    return Utf8ToCp932(pszUtf8);
}

class MprisWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        // An empty address means the daemon never printed one; failing here skips the test body.
        ASSERT_FALSE(m_bus.Address().empty()) << "dbus-daemon did not start";
        m_szAddress = QString::fromStdString(m_bus.Address());
        // The connection is named so TearDown can drop it by that name, and each test's new daemon
        // needs a new connection.
        m_watcherBus = QDBusConnection::connectToBus(m_szAddress, QStringLiteral("watcher"));
        ASSERT_TRUE(m_watcherBus.isConnected());
    }
    void TearDown() override {
        // The watcher goes first because it still uses the connection that is dropped next.
        m_pWatcher.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    }

    void StartWatcher() {
        // Start returns 0 on success here and -1 when there is no bus, as the last test expects.
        m_pWatcher = std::make_unique<CMprisWatcher>(m_info, m_watcherBus);
        ASSERT_EQ(m_pWatcher->Start(), 0);
        EXPECT_TRUE(m_pWatcher->IsRunning());
    }

    // Waits for the composed line and the flag to be as expected.
    ::testing::AssertionResult Shows(const std::string& szText, bool bActive) {
        // The text and the flag must match in the same check; on a timeout the message reports
        // both as last seen.
        if (RunUntil([&] { return Text(m_info) == szText && m_info.IsActive() == bActive; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "line \"" << Text(m_info) << "\" active " << m_info.IsActive() << ", wanted \""
               << szText << "\" active " << bActive;
    }

    CPrivateBus m_bus;
    QString m_szAddress;
    // Connection with an empty name, replaced in SetUp once the bus address is known.
    QDBusConnection m_watcherBus{QString()};
    CTrackInfo m_info;
    std::unique_ptr<CMprisWatcher> m_pWatcher;
};

// The player is already playing when the watcher starts, so the watcher must find existing players
// at Start and not only through later signals.
TEST_F(MprisWatcher, FollowsAPlayerThatWasAlreadyPlaying) {
    CFakePlayer player(m_szAddress, QStringLiteral("first"));
    ASSERT_TRUE(player.IsOnBus());
    player.SetMetadata(QStringLiteral("Song A"), {QStringLiteral("Artist A"), QStringLiteral("B")},
                       QStringLiteral("file:///music/a.mp3"));
    player.SetPlaying(true);

    StartWatcher();
    EXPECT_TRUE(Shows("Artist A - Song A", true));

    player.SetPlaying(false);
    EXPECT_TRUE(Shows("Artist A - Song A", false));

    // No title: the file name stands in for it.
    player.SetMetadata(QString(), {}, QStringLiteral("file:///music/My%20Track%2001.mp3"));
    player.SetPlaying(true);
    // The last path segment of the URL is percent-decoded: "My%20Track%2001.mp3" becomes "My Track
    // 01.mp3".
    EXPECT_TRUE(Shows("My Track 01.mp3", true));

    player.SetMetadata(QStringLiteral("夜の曲"), {QStringLiteral("歌手")}, QString());
    EXPECT_TRUE(Shows(Line("歌手 - 夜の曲"), true));

    // Once the only player leaves the bus, the line is expected to be empty and inactive.
    player.Leave();
    EXPECT_TRUE(Shows("", false));
}

TEST_F(MprisWatcher, PlayersComingAndGoingWhileWatching) {
    StartWatcher();
    CFakePlayer first(m_szAddress, QStringLiteral("first"));
    first.SetMetadata(QStringLiteral("One"), {QStringLiteral("Band")}, QString());
    first.SetPlaying(true);
    EXPECT_TRUE(Shows("Band - One", true));

    CFakePlayer second(m_szAddress, QStringLiteral("second.instance2"));
    second.SetMetadata(QStringLiteral("Two"), {}, QString());
    second.SetPlaying(true);
    // With no artists only the title is shown, with no separator.
    EXPECT_TRUE(Shows("Two", true));

    // The second pauses: the first still plays and is shown again.
    second.SetPlaying(false);
    // Pausing the shown player falls back to the other player that still plays.
    EXPECT_TRUE(Shows("Band - One", true));

    // The first quits; nothing plays any more.
    first.Leave();
    EXPECT_TRUE(Shows("", false));
}

TEST_F(MprisWatcher, StopsAndStartsAgain) {
    CFakePlayer player(m_szAddress, QStringLiteral("first"));
    player.SetMetadata(QStringLiteral("Before"), {}, QString());
    player.SetPlaying(true);
    StartWatcher();
    EXPECT_TRUE(Shows("Before", true));

    m_pWatcher->Stop();
    EXPECT_FALSE(m_pWatcher->IsRunning());
    // The metadata changes while the watcher is stopped, so the second Start has to read the
    // player's current state.
    player.SetMetadata(QStringLiteral("After"), {}, QString());
    ASSERT_EQ(m_pWatcher->Start(), 0);
    EXPECT_TRUE(Shows("After", true));
}

// No fixture: the address names a socket path that does not exist, so the connection is never
// made.
TEST(MprisWatcherWithoutBus, StaysIdle) {
    EnsureApplication();
    const QDBusConnection bus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/talvane-test-bus"), QStringLiteral("nobus"));
    ASSERT_FALSE(bus.isConnected());
    CTrackInfo info;
    CMprisWatcher watcher(info, bus);
    // Start fails with -1, and the later Stop on a watcher that never ran is expected to do
    // nothing harmful.
    EXPECT_EQ(watcher.Start(), -1);
    EXPECT_FALSE(watcher.IsRunning());
    watcher.Stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));

    // The session bus of a process that has none.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvane-test-bus", 1);
    // The one-argument constructor uses the session bus, which setenv has just pointed at the
    // missing socket for the rest of this process.
    CMprisWatcher sessionWatcher(info);
    EXPECT_EQ(sessionWatcher.Start(), -1);
    // A serial of 0 shows that nothing was ever published to the info.
    EXPECT_EQ(info.GetSerial(), 0u);
}

}  // namespace
