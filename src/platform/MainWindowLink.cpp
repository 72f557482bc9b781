#include "MainWindowLink.h"

#include <atomic>

#include "Cp932.h"

namespace {
std::atomic<IMainWindow*> g_pMainWnd{nullptr};
}

void SetMainWindow(IMainWindow* pWnd) {
    g_pMainWnd.store(pWnd);
}
IMainWindow* GetMainWindow() {
    return g_pMainWnd.load();
}

void MainWndSetText(int nId, const std::string& szCp932) {
    if (IMainWindow* p = GetMainWindow()) {
        p->SetControlText(nId, szCp932);
    }
}

void MainWndPostButtonCheck(int nId, bool bDown) {
    if (IMainWindow* p = GetMainWindow()) {
        p->PostButtonCheck(nId, bDown);
    }
}

void MainWndPostMeter(int nId, int nPeak) {
    if (IMainWindow* p = GetMainWindow()) {
        p->PostMeter(nId, nPeak);
    }
}

bool MainWndIsButtonDown(int nId) {
    IMainWindow* p = GetMainWindow();
    return p != nullptr && p->IsButtonDown(nId);
}

void MainWndShowMessage(const std::string& szTextCp932, EMessageIcon eIcon) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowMessage(szTextCp932, AppTitle(), eIcon);
    }
}

void MainWndShowNotice(ENotice eNotice, const std::string& szDetailCp932) {
    if (IMainWindow* p = GetMainWindow()) {
        p->ShowNotice(eNotice, szDetailCp932);
    }
}

const std::string& AppTitle() {
    static const std::string s_szTitle = Utf8ToCp932("たるばね v1.20 b22d");
    return s_szTitle;
}
