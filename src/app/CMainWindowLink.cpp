/*
 * Carries the core's calls from any thread to the Qt main window. Texts, button states, boxes and
 * notices are converted from CP932 before the lock is taken, then queued under m_lock as calls to
 * the attached window; with no window attached they are dropped. Meter peaks skip the lock and the
 * queue: PostMeter leaves them in atomics, TakeMeter collects them, and RestMeters works with
 * m_bMetersAwake and the eventfd so the window's meter timer can stop without missing a peak.
 */
#include "CMainWindowLink.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QString>

#include "CMainWindow.h"
#include "Cp932.h"
#include "MessageBox.h"
#include "SessionEventText.h"
#include "UiTranslation.h"

// The eventfd's counter starts at 0 and never blocks; if it cannot be made, the fd is -1 and the
// window keeps its meter timer running for good.
CMainWindowLink::CMainWindowLink() : m_fdMeterWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CMainWindowLink::~CMainWindowLink() {
    // The program-wide pointer is cleared only while it still names this link.
    if (GetMainWindow() == this) {
        SetMainWindow(nullptr);
    }
    if (m_fdMeterWake >= 0) {
        close(m_fdMeterWake);
    }
}

void CMainWindowLink::Attach(CMainWindow* pWnd) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pWnd = pWnd;
}

void CMainWindowLink::SetControlText(int nId, const std::string& szCp932) {
    // Converted before locking, so the lock covers only the queuing.
    const QString szText = QString::fromStdString(Cp932ToUtf8(szCp932));
    std::lock_guard<std::mutex> guard(m_lock);
    if (CMainWindow* pWnd = m_pWnd) {
        QMetaObject::invokeMethod(
            pWnd, [pWnd, nId, szText] { pWnd->ApplyText(nId, szText); }, Qt::QueuedConnection);
    }
}

void CMainWindowLink::PostButtonCheck(int nId, bool bDown) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (CMainWindow* pWnd = m_pWnd) {
        QMetaObject::invokeMethod(
            pWnd, [pWnd, nId, bDown] { pWnd->ApplyButtonCheck(nId, bDown); }, Qt::QueuedConnection);
    }
}

void CMainWindowLink::PostMeter(int nId, int nPeak) {
    // Clamped so that -1 keeps meaning "nothing new" to TakeMeter.
    if (nPeak < 0) {
        nPeak = 0;
    }
    if (nId == IDC_MIC_METER) {
        m_nMicPeak.store(nPeak);
    } else if (nId == IDC_SPK_METER) {
        m_nSpkPeak.store(nPeak);
    } else {
        return;
    }
    // Sequentially consistent with RestMeters: either the window sees this peak there, or this
    // call sees the meters at rest and wakes them.
    if (!m_bMetersAwake.exchange(true) && m_fdMeterWake >= 0) {
        const uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t n = write(m_fdMeterWake, &nOne, sizeof nOne);
    }
}

bool CMainWindowLink::RestMeters() {
    // Cleared before the peaks are looked at, so a peak stored after this sees false and wakes the
    // window.
    m_bMetersAwake.store(false);
    // Mic -1, speaker 1200: the flag is raised again and false is returned, so the timer keeps
    // running.
    if (m_nMicPeak.load() < 0 && m_nSpkPeak.load() < 0) {
        return true;
    }
    m_bMetersAwake.store(true);
    return false;
}

bool CMainWindowLink::IsButtonDown(int nId) {
    std::atomic<bool>* pFlag = m_buttons.Flag(nId);
    return pFlag != nullptr && pFlag->load();
}

void CMainWindowLink::ShowMessage(const std::string& szTextCp932, const std::string& szCaptionCp932,
                                  EMessageIcon eIcon) {
    // The core's boxes have fixed texts: shown in the user's language.
    const QString szSource = QString::fromStdString(Cp932ToUtf8(szTextCp932));
    // The untranslated text goes along too, so the window can match the core's own wording.
    const QString szText = TranslateCoreText(szSource);
    const QString szCaption = TranslateCoreText(
        QString::fromStdString(Cp932ToUtf8(szCaptionCp932.empty() ? AppTitle() : szCaptionCp932)));
    std::lock_guard<std::mutex> guard(m_lock);
    if (CMainWindow* pWnd = m_pWnd) {
        QMetaObject::invokeMethod(
            pWnd,
            [pWnd, eIcon, szCaption, szText, szSource] {
                pWnd->ShowCoreMessage(eIcon, szCaption, szText, szSource);
            },
            Qt::QueuedConnection);
    }
}

void CMainWindowLink::ShowNotice(ENotice eNotice, const std::string& szDetailCp932) {
    const QString szDetail = QString::fromStdString(Cp932ToUtf8(szDetailCp932));
    std::lock_guard<std::mutex> guard(m_lock);
    if (CMainWindow* pWnd = m_pWnd) {
        QMetaObject::invokeMethod(
            pWnd, [pWnd, eNotice, szDetail] { pWnd->ShowCoreNotice(eNotice, szDetail); },
            Qt::QueuedConnection);
    }
}

void CMainWindowLink::ShowEvent(const SSessionEvent& event) {
    const SEventText text = EventText(event);
    // Status events replace the status panel; every other event becomes a box.
    if (text.bStatus) {
        SetControlText(IDC_STATUS, text.szTextCp932);
    } else {
        ShowMessage(text.szTextCp932, text.szCaptionCp932, text.eIcon);
    }
}

void CMainWindowLink::NoteButton(int nId, bool bDown) {
    if (std::atomic<bool>* pFlag = m_buttons.Flag(nId)) {
        pFlag->store(bDown);
    }
}

int CMainWindowLink::TakeMeter(int nId) {
    if (nId == IDC_MIC_METER) {
        // Marks the peak as taken; of several peaks posted between two refreshes, only the latest
        // is returned.
        return m_nMicPeak.exchange(-1);
    }
    if (nId == IDC_SPK_METER) {
        return m_nSpkPeak.exchange(-1);
    }
    return -1;
}
