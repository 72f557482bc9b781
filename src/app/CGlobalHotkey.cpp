#include "CGlobalHotkey.h"

#include <QSocketNotifier>
#include <cstdlib>

#include "DebugLog.h"

// After the Qt headers: Xlib defines macros (None, Bool, KeyPress) that Qt's own names share.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

Display* AsDisplay(void* p) {
    return static_cast<Display*>(p);
}

KeySym KeySymOf(Qt::Key eKey) {
    if (eKey >= Qt::Key_F1 && eKey <= Qt::Key_F35) {
        return XK_F1 + (eKey - Qt::Key_F1);
    }
    if (eKey >= Qt::Key_A && eKey <= Qt::Key_Z) {
        return XK_a + (eKey - Qt::Key_A);
    }
    if (eKey >= Qt::Key_0 && eKey <= Qt::Key_9) {
        return XK_0 + (eKey - Qt::Key_0);
    }
    switch (eKey) {
        case Qt::Key_Space:
            return XK_space;
        case Qt::Key_Pause:
            return XK_Pause;
        case Qt::Key_ScrollLock:
            return XK_Scroll_Lock;
        case Qt::Key_Insert:
            return XK_Insert;
        case Qt::Key_Home:
            return XK_Home;
        case Qt::Key_End:
            return XK_End;
        case Qt::Key_PageUp:
            return XK_Prior;
        case Qt::Key_PageDown:
            return XK_Next;
        case Qt::Key_Menu:
            return XK_Menu;
        case Qt::Key_Print:
            return XK_Print;
        default:
            return NoSymbol;
    }
}

unsigned ModifierMask(Qt::KeyboardModifiers mods) {
    unsigned n = 0;
    n |= mods.testFlag(Qt::ShiftModifier) ? ShiftMask : 0;
    n |= mods.testFlag(Qt::ControlModifier) ? ControlMask : 0;
    n |= mods.testFlag(Qt::AltModifier) ? Mod1Mask : 0;
    n |= mods.testFlag(Qt::MetaModifier) ? Mod4Mask : 0;
    return n;
}

// The grab must hold whatever the state of Caps Lock and Num Lock.
constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool g_bGrabRefused = false;
int NoteGrabError(Display*, XErrorEvent* pError) {
    if (pError->error_code == BadAccess) {
        g_bGrabRefused = true;
    }
    return 0;
}

}  // namespace

// A repeat's press follows its release at once, with the same time stamp; a key released for
// real stays up far longer than this.
constexpr int REPEAT_PAIR_WAIT_MS = 50;

CGlobalHotkey::CGlobalHotkey() {
    m_releaseWait.setSingleShot(true);
    m_releaseWait.setInterval(REPEAT_PAIR_WAIT_MS);
    connect(&m_releaseWait, &QTimer::timeout, this, &CGlobalHotkey::EndHold);
}

CGlobalHotkey::~CGlobalHotkey() {
    Stop();
}

int CGlobalHotkey::StartX11(const QKeySequence& key, ERepeat eRepeat) {
    Stop();
    if (key.isEmpty()) {
        return -2;
    }
    const char* pszDisplay = std::getenv("DISPLAY");
    if (pszDisplay == nullptr || *pszDisplay == '\0') {
        return -1;
    }
    Display* pDisplay = XOpenDisplay(pszDisplay);
    if (pDisplay == nullptr) {
        return -1;
    }
    const KeySym nSym = KeySymOf(key[0].key());
    const KeyCode nCode = nSym == NoSymbol ? 0 : XKeysymToKeycode(pDisplay, nSym);
    if (nCode == 0) {
        XCloseDisplay(pDisplay);
        return -2;
    }
    const unsigned nMods = ModifierMask(key[0].keyboardModifiers());
    const Window root = DefaultRootWindow(pDisplay);
    g_bGrabRefused = false;
    XErrorHandler pfnOld = XSetErrorHandler(NoteGrabError);
    for (unsigned nLock : LOCK_VARIANTS) {
        XGrabKey(pDisplay, nCode, nMods | nLock, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(pDisplay, False);
    XSetErrorHandler(pfnOld);
    if (g_bGrabRefused) {
        XCloseDisplay(pDisplay);
        return -3;
    }
    // Auto-repeat then sends presses only, not a release before each of them.
    Bool bDetectable = False;
    if (eRepeat == ERepeat::Detectable) {
        XkbSetDetectableAutoRepeat(pDisplay, True, &bDetectable);
    }
    m_bPairRepeats = bDetectable == False;
    if (m_bPairRepeats) {
        DebugLog("push-to-talk key: no detectable auto-repeat; repeats are told by time stamp");
    }
    // The grab alone reports the key's press and its release; key events selected on the root
    // would also hand us every key typed while the focus is there, whatever its modifiers.
    XFlush(pDisplay);
    m_pDisplay = pDisplay;
    m_nKeyCode = nCode;
    m_nModifiers = nMods;
    m_bDown = false;
    m_pNotifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(pDisplay), QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CGlobalHotkey::OnX11Events);
    return 0;
}

void CGlobalHotkey::Stop() {
    m_pNotifier.reset();
    m_releaseWait.stop();
    if (Display* pDisplay = AsDisplay(m_pDisplay)) {
        const Window root = DefaultRootWindow(pDisplay);
        for (unsigned nLock : LOCK_VARIANTS) {
            XUngrabKey(pDisplay, m_nKeyCode, m_nModifiers | nLock, root);
        }
        XCloseDisplay(pDisplay);
        m_pDisplay = nullptr;
    }
    if (m_bDown) {
        m_bDown = false;
        emit released();  // a held key must not leave ONAIR on
    }
}

void CGlobalHotkey::OnX11Events() {
    Display* pDisplay = AsDisplay(m_pDisplay);
    // Bounded: only the events already queued when the notifier fired.
    for (int n = XPending(pDisplay); n > 0 && m_pDisplay != nullptr; --n) {
        XEvent event;
        XNextEvent(pDisplay, &event);
        if ((event.type != KeyPress && event.type != KeyRelease) ||
            event.xkey.keycode != m_nKeyCode) {
            continue;
        }
        if (event.type == KeyPress) {
            OnKeyPress(event.xkey.time);
        } else {
            OnKeyRelease(event.xkey.time);
        }
    }
}

void CGlobalHotkey::OnKeyPress(unsigned long nTime) {
    if (m_releaseWait.isActive()) {
        m_releaseWait.stop();
        if (nTime == m_nReleaseTime) {
            return;  // the release before it was the auto-repeat's: still held
        }
        EndHold();  // released and pressed again
    }
    if (!m_bDown) {
        m_bDown = true;
        emit pressed();
    }
}

void CGlobalHotkey::OnKeyRelease(unsigned long nTime) {
    if (!m_bDown) {
        return;
    }
    if (!m_bPairRepeats) {
        EndHold();
        return;
    }
    // Its press, if it is a repeat, is next in the queue or about to arrive.
    m_nReleaseTime = nTime;
    m_releaseWait.start();
}

void CGlobalHotkey::EndHold() {
    m_releaseWait.stop();
    if (m_bDown) {
        m_bDown = false;
        emit released();
    }
}
