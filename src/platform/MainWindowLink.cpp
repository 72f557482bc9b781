/*
 * Holds the one window the core talks to in an atomic pointer and forwards each notification to
 * it. Each helper loads the pointer once and calls through it only when it is set. Calls made
 * before SetMainWindow, or after the pointer is cleared, are dropped.
 */
#include "MainWindowLink.h"

#include <atomic>

namespace {
std::atomic<IMainWindow*> g_pMainWnd{nullptr};
}

void SetMainWindow(IMainWindow* pWnd) {
    g_pMainWnd.store(pWnd);
}
IMainWindow* GetMainWindow() {
    return g_pMainWnd.load();
}

void MainWndSetText(EShownText eText, const std::string& szCp932) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowText(eText, szCp932);
    }
}

void MainWndShowStatus(const SStatusSnapshot& status) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowStatus(status);
    }
}

void MainWndPostButtonCheck(ESessionSwitch eSwitch, bool bOn) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowSwitch(eSwitch, bOn);
    }
}

void MainWndPostMeter(ELevel eLevel, int nPeak) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowLevel(eLevel, nPeak);
    }
}

void MainWndShowMessage(const std::string& szTextCp932, EMessageIcon eIcon) {
    if (IMainWindow* p = GetMainWindow()) {
        // An empty caption makes the window use the program's own title.
        p->ShowMessage(szTextCp932, std::string(), eIcon);
    }
}

void MainWndShowNotice(ENotice eNotice, const std::string& szDetailCp932) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowNotice(eNotice, szDetailCp932);
    }
}

void MainWndShowEvent(const SSessionEvent& event) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowEvent(event);
    }
}
