// Minimising to the tray on a real X display (Xvfb) with a real tray host (trayer): the window
// hides behind one icon, a single click on the icon does nothing, a double click (xdotool) brings
// the window back where it was, and so does the first item of the icon's menu.

#include <QAction>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <optional>

#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "CTrayIcon.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "MessageRecorder.h"
#include "TempDir.h"

namespace {

bool Xdotool(const QStringList& aArgs) {
    return QProcess::execute(QStringLiteral("xdotool"), aArgs) == 0;
}

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT
private slots:
    void minimiseHidesBehindTheIconAndADoubleClickRestores() {
        if (!QTest::qWaitFor([] { return CTrayIcon::IsAvailable(); }, 5000)) {
            QSKIP("no tray host on this display");
        }
        CTempCwd cwd;
        // Any local port: other suites may hold the default one meanwhile.
        WriteFileBytes("talvane.ini",
                       Utf8ToCp932("[たるばね]\nWindowX=100\nWindowY=120\nSocketBind=0\n"));
        CMessageRecorder recorder;
        CFakeAppCore core;
        CMainWindowLink link;
        CMainWindow wnd(core, link);
        wnd.show();
        QTRY_VERIFY(wnd.IsInitialised());
        QTRY_COMPARE(wnd.pos(), QPoint(100, 120));

        wnd.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!wnd.isVisible());
        QVERIFY(wnd.Tray().IsShown());
        // The icon reports its place on the screen once the tray host has embedded it.
        QTRY_VERIFY(wnd.Tray().Icon().geometry().isValid() &&
                    !wnd.Tray().Icon().geometry().topLeft().isNull());
        const QPoint ptIcon = wnd.Tray().Icon().geometry().center();

        QVERIFY(Xdotool(
            {"mousemove", QString::number(ptIcon.x()), QString::number(ptIcon.y()), "click", "1"}));
        QTest::qWait(600);
        QVERIFY(!wnd.isVisible());

        // Both clicks in one burst: the X server stamps each click when it handles it, and with
        // a pause between them a busy machine can stretch the pair beyond a double click.
        QVERIFY(Xdotool({"mousemove", QString::number(ptIcon.x()), QString::number(ptIcon.y()),
                         "click", "--repeat", "2", "--delay", "0", "1"}));
        QTRY_VERIFY(wnd.isVisible());
        QVERIFY(!wnd.Tray().IsShown());
        QVERIFY(!(wnd.windowState() & Qt::WindowMinimized));
        QTRY_COMPARE(wnd.pos(), QPoint(100, 120));

        // Tray hosts that deliver no double click: the menu's first item shows the window.
        wnd.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!wnd.isVisible());
        QVERIFY(wnd.Tray().IsShown());
        wnd.Tray().Menu().actions().first()->trigger();
        QTRY_VERIFY(wnd.isVisible());
        QVERIFY(!wnd.Tray().IsShown());
        core.m_socket.Stop();
    }
};

QTEST_MAIN(TrayTest)
#include "TrayTest.moc"
