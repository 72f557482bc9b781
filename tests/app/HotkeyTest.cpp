// The push-to-talk key on a real X server (Xvfb, RunWithXvfb.sh): xdotool presses the key while
// another window has the focus (or none has it); hold and toggle drive ONAIR through the same
// call as the button.

#include <QProcess>
#include <QTest>
#include <memory>

#include "AppGlobals.h"
#include "CPushToTalk.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "TempDir.h"
#include "TestSettings.h"

// After the Qt headers: Xlib's macros (None, Bool, KeyPress) clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// ONAIR switches at once, as the real switch does when the device opens.
class COnAirCore : public CFakeAppCore {
public:
    void ToggleOnAir(bool bForceOff) override {
        ++m_nToggles;
        m_ctx.m_bOnAir = !(m_ctx.m_bOnAir.load() || bForceOff);
    }
    int m_nToggles = 0;
};

bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// With the focus on the root window, every key press reaches whoever selected key events there,
// grabbed or not; the focus goes back to the other program's window afterwards.
class CFocusOnRoot {
public:
    CFocusOnRoot() : m_pDisplay(XOpenDisplay(nullptr)) {
        if (m_pDisplay != nullptr) {
            XSetInputFocus(m_pDisplay, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(m_pDisplay, False);
        }
    }
    ~CFocusOnRoot() {
        if (m_pDisplay != nullptr) {
            XCloseDisplay(m_pDisplay);
        }
        Xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("xmessage"),
                 QStringLiteral("windowfocus")});
    }
    bool IsSet() const { return m_pDisplay != nullptr; }

private:
    Display* m_pDisplay;
};

}  // namespace

class HotkeyTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_pCwd = std::make_unique<CTempCwd>(); }
    void cleanup() { m_pCwd.reset(); }

    void holdKeepsOnAirWhileHeld() {
        WriteSettings("PttKey=F9\nPttMode=0\n");
        COnAirCore core;
        CPushToTalk ptt(core);
        QCOMPARE(ptt.Start(), 0);
        QVERIFY(Xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
        QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load(); }, 5000));
        QTest::qWait(300);  // auto-repeat would arrive here
        QCOMPARE(core.m_nToggles, 1);
        QVERIFY(Xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
        QVERIFY(QTest::qWaitFor([&] { return !core.m_ctx.m_bOnAir.load(); }, 5000));
        QCOMPARE(core.m_nToggles, 2);
    }

    void toggleSwitchesOnEachPress() {
        WriteSettings("PttKey=Ctrl+F10\nPttMode=1\n");
        COnAirCore core;
        CPushToTalk ptt(core);
        QCOMPARE(ptt.Start(), 0);
        QCOMPARE(ptt.Mode(), EPttMode::Toggle);
        QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F10")}));
        QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load(); }, 5000));
        QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("F10")}));  // no Ctrl: not ours
        QTest::qWait(300);
        QVERIFY(core.m_ctx.m_bOnAir.load());
        QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F10")}));
        QVERIFY(QTest::qWaitFor([&] { return !core.m_ctx.m_bOnAir.load(); }, 5000));
        QCOMPARE(core.m_nToggles, 2);
    }

    void otherModifiersAreNotOursEvenWithTheFocusOnTheRoot() {
        WriteSettings("PttKey=Ctrl+F10\nPttMode=1\n");
        COnAirCore core;
        CPushToTalk ptt(core);
        QCOMPARE(ptt.Start(), 0);
        CFocusOnRoot focus;
        QVERIFY(focus.IsSet());
        for (const char* pszKeys : {"F10", "shift+ctrl+F10", "alt+F10"}) {
            QVERIFY(Xdotool({QStringLiteral("key"), QString::fromLatin1(pszKeys)}));
        }
        QTest::qWait(300);
        QCOMPARE(core.m_nToggles, 0);
        QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F10")}));
        QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load(); }, 5000));
        QCOMPARE(core.m_nToggles, 1);
    }

    void aKeyHeldElsewhereOrUnsetIsNotGrabbed() {
        WriteSettings("PttKey=F11\n");
        CFakeAppCore core;
        CPushToTalk ptt(core);
        QCOMPARE(ptt.Start(), 0);
        CGlobalHotkey other;  // its own X connection, as another program has
        QCOMPARE(other.StartX11(QKeySequence(QStringLiteral("F11"))), -3);
        WriteSettings("PttMode=1\n");
        QCOMPARE(ptt.Start(), 1);
        QVERIFY(!ptt.Hotkey().IsActive());
        QCOMPARE(other.StartX11(QKeySequence(QStringLiteral("F11"))), 0);
    }

private:
    std::unique_ptr<CTempCwd> m_pCwd;
};

QTEST_MAIN(HotkeyTest)
#include "HotkeyTest.moc"
