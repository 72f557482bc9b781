/*
 * Turns the push-to-talk setting into one active key source, either an X11 grab or the desktop
 * portal, and maps its press/release events onto the ONAIR switch. Start stops both sources before
 * choosing one, so only one of them is ever live. Both sources feed the same two slots.
 */
#include "CPushToTalk.h"

#include <QByteArray>

#include "AppGlobals.h"
#include "AppStrings.h"
#include "DebugLog.h"
#include "IAppCore.h"
#include "SessionContext.h"
#include "Settings.h"
#include "UiTranslation.h"

CPushToTalk::CPushToTalk(IAppCore& core) : m_core(core) {
    connect(&m_hotkey, &CGlobalHotkey::pressed, this, &CPushToTalk::OnPressed);
    connect(&m_hotkey, &CGlobalHotkey::released, this, &CPushToTalk::OnReleased);
    connect(&m_portal, &CPortalHotkey::pressed, this, &CPushToTalk::OnPressed);
    connect(&m_portal, &CPortalHotkey::released, this, &CPushToTalk::OnReleased);
}

// True when either XDG_SESSION_TYPE is exactly "wayland" or WAYLAND_DISPLAY is set and non-empty.
bool IsWaylandSession() {
    const QByteArray szType = qgetenv("XDG_SESSION_TYPE");
    return szType == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

int CPushToTalk::Start() {
    m_hotkey.Stop();
    m_portal.Stop();
    m_szProblem.clear();
    m_eMode = g_Settings.bPttToggle ? EPttMode::Toggle : EPttMode::Hold;
    const QKeySequence key = QKeySequence::fromString(QString::fromLatin1(g_Settings.szPttKey));
    if (key.isEmpty()) {
        return 1;
    }
    // On Wayland the portal is preferred. Its Start can only fail for lack of a bus here, because
    // the key is not empty, and that is reported as -1.
    if (IsWaylandSession() && m_portal.IsAvailable()) {
        return m_portal.Start(key) == 0 ? 2 : -1;
    }
    const int nResult = m_hotkey.StartX11(key);
    // When StartX11 returns -1 the portal is tried as a fallback, if it is there. Only -2 and -3
    // produce a message for the user.
    if (nResult == -1 && m_portal.IsAvailable()) {
        return m_portal.Start(key) == 0 ? 2 : -1;
    }
    if (nResult != 0) {
        DebugLog("CPushToTalk::Start hotkey not grabbed (%d)", nResult);
    }
    if (nResult == -2 || nResult == -3) {
        m_szProblem = UiText(nResult == -2 ? IDS_PTT_KEY_UNUSABLE : IDS_PTT_KEY_TAKEN)
                          .arg(key.toString(QKeySequence::NativeText));
    }
    return nResult;
}

// In Toggle mode every press flips ONAIR. In Hold mode a press only switches it on, so a press
// while already on air does nothing.
void CPushToTalk::OnPressed() {
    if (m_eMode == EPttMode::Toggle || !m_core.Session().m_bOnAir.load()) {
        m_core.ToggleOnAir(false);
    }
}

// Only Hold mode reacts to release, and only while on air; in Toggle mode a release does nothing.
void CPushToTalk::OnReleased() {
    if (m_eMode == EPttMode::Hold && m_core.Session().m_bOnAir.load()) {
        m_core.ToggleOnAir(false);
    }
}
