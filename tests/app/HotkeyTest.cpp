// The push-to-talk key on a real X server (Xvfb, RunWithXvfb.sh): xdotool presses the key while
// another window has the focus (or none has it); hold and toggle drive ONAIR through the same
// call as the button.

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "AppGlobals.h"
#include "CPushToTalk.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "TempDir.h"
#include "TestSettings.h"

// After the Qt headers: Xlib's macros (None, Bool, KeyPress) clash with Qt's names.
#include <X11/XKBlib.h>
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

// The X server's auto-repeat on, fast (100 ms delay, 20 ms apart), for the whole display while
// the test runs; the old rate comes back afterwards.
class CFastAutoRepeat {
public:
    CFastAutoRepeat() : m_pDisplay(XOpenDisplay(nullptr)) {
        if (m_pDisplay == nullptr) {
            return;
        }
        XAutoRepeatOn(m_pDisplay);
        XkbGetAutoRepeatRate(m_pDisplay, XkbUseCoreKbd, &m_nDelay, &m_nInterval);
        XkbSetAutoRepeatRate(m_pDisplay, XkbUseCoreKbd, 100, 20);
        XSync(m_pDisplay, False);
    }
    ~CFastAutoRepeat() {
        if (m_pDisplay != nullptr) {
            XkbSetAutoRepeatRate(m_pDisplay, XkbUseCoreKbd, m_nDelay, m_nInterval);
            XCloseDisplay(m_pDisplay);
        }
    }
    bool IsOn() const {
        XKeyboardState state{};
        return m_pDisplay != nullptr && XGetKeyboardControl(m_pDisplay, &state) != 0 &&
               state.global_auto_repeat == AutoRepeatModeOn;
    }

private:
    Display* m_pDisplay;
    unsigned m_nDelay = 660;
    unsigned m_nInterval = 40;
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

    // A key held for seconds with the X server repeating it fast: one press and one release in
    // hold mode, one switch in toggle mode; also where the server sends a release before each
    // repeat (no detectable auto-repeat).
    void aLongHoldIsOnePressAndOneRelease_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("paired");
        QTest::newRow("hold") << 0 << false;
        QTest::newRow("toggle") << 1 << false;
        QTest::newRow("hold, repeats as release and press") << 0 << true;
        QTest::newRow("toggle, repeats as release and press") << 1 << true;
    }
    void aLongHoldIsOnePressAndOneRelease() {
        QFETCH(int, mode);
        QFETCH(bool, paired);
        const int nMode = mode;
        CFastAutoRepeat repeat;
        QVERIFY(repeat.IsOn());
        {
            WriteSettings(nMode == 0 ? "PttKey=F9\nPttMode=0\n" : "PttKey=F9\nPttMode=1\n");
            COnAirCore core;
            CPushToTalk ptt(core);
            QCOMPARE(ptt.Start(), 0);
            if (paired) {
                QCOMPARE(ptt.Hotkey().StartX11(QKeySequence(Qt::Key_F9),
                                               CGlobalHotkey::ERepeat::PairedOnly),
                         0);
            }
            QSignalSpy pressed(&ptt.Hotkey(), &CGlobalHotkey::pressed);
            QSignalSpy released(&ptt.Hotkey(), &CGlobalHotkey::released);
            QVERIFY(Xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
            QVERIFY(QTest::qWaitFor([&] { return core.m_ctx.m_bOnAir.load(); }, 5000));
            QTest::qWait(3000);  // about 150 repeats at the rate set above
            QVERIFY(core.m_ctx.m_bOnAir.load());
            QVERIFY(Xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
            QVERIFY(QTest::qWaitFor([&] { return released.count() > 0; }, 5000));
            QTest::qWait(200);
            QCOMPARE(pressed.count(), 1);
            QCOMPARE(released.count(), 1);
            QCOMPARE(core.m_nToggles, nMode == 0 ? 2 : 1);
            QCOMPARE(core.m_ctx.m_bOnAir.load(), nMode == 1);
        }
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

    // A key that cannot be taken is told to the user, not only logged.
    void aKeyThatCannotBeTakenIsTold() {
        CGlobalHotkey other;  // another program's connection holds F12
        QCOMPARE(other.StartX11(QKeySequence(QStringLiteral("F12"))), 0);
        CFakeAppCore core;
        CPushToTalk ptt(core);
        WriteSettings("PttKey=F12\n");
        QCOMPARE(ptt.Start(), -3);
        QVERIFY2(ptt.Problem().contains(QStringLiteral("F12")) &&
                     ptt.Problem().contains(QStringLiteral("ほかのプログラムが使っています")),
                 qPrintable(ptt.Problem()));
        WriteSettings("PttKey=`\n");
        QCOMPARE(ptt.Start(), -2);
        QVERIFY2(ptt.Problem().contains(QStringLiteral("取れないキー")), qPrintable(ptt.Problem()));
        WriteSettings("PttKey=F9\n");
        QCOMPARE(ptt.Start(), 0);
        QVERIFY(ptt.Problem().isEmpty());
    }

private:
    std::unique_ptr<CTempCwd> m_pCwd;
};

QTEST_MAIN(HotkeyTest)
#include "HotkeyTest.moc"
