#include "CCloseOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <utility>

#include "DebugLog.h"

namespace {

int g_afdSignal[2] = {-1, -1};  // [0] read by the GUI thread, [1] written by the handler

void OnTerminate(int nSignal) {
    const int nSaved = errno;
    const char c = static_cast<char>(nSignal);
    [[maybe_unused]] const ssize_t n = write(g_afdSignal[1], &c, 1);
    errno = nSaved;
}

}  // namespace

CCloseOnSignal::CCloseOnSignal(QWidget* pWindow)
    : CCloseOnSignal([pGuarded = QPointer<QWidget>(pWindow)] {
          if (pGuarded) {
              pGuarded->close();
          }
      }) {}

CCloseOnSignal::CCloseOnSignal(std::function<void()> fnOnSignal)
    : m_fnOnSignal(std::move(fnOnSignal)) {
    if (pipe2(g_afdSignal, O_CLOEXEC | O_NONBLOCK) != 0) {
        DebugLog("CCloseOnSignal pipe2()に失敗(%d)", errno);
        return;
    }
    m_pNotifier = new QSocketNotifier(g_afdSignal[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CCloseOnSignal::OnSignal);
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

CCloseOnSignal::~CCloseOnSignal() {
    if (g_afdSignal[0] < 0) {
        return;
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    close(g_afdSignal[0]);
    close(g_afdSignal[1]);
    g_afdSignal[0] = g_afdSignal[1] = -1;
}

void CCloseOnSignal::OnSignal() {
    char abBuf[16];
    bool bSignalled = false;
    while (read(g_afdSignal[0], abBuf, sizeof abBuf) > 0) {
        bSignalled = true;
    }
    // The notifier may fire again while the close runs (it can turn the event loop): with the
    // pipe already drained there is nothing to act on.
    if (!bSignalled) {
        return;
    }
    DebugLog("CCloseOnSignal: closing on a signal");
    m_fnOnSignal();
}
