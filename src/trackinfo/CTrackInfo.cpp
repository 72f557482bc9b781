#include "CTrackInfo.h"

#include <algorithm>
#include <cstring>

#include "ThreadPriority.h"

namespace {

// The object the handler works on, set by the attach message. One per receiver thread, so
// several receivers (as tests build them) never see each other's announcements.
thread_local CTrackInfo* t_pTrackInfo = nullptr;

}  // namespace

CTrackInfo::CTrackInfo() {
    // The attach message is queued before any announcement can be, so none is lost at start.
    m_queue.Post(WM_TRACKINFO_ATTACH, reinterpret_cast<uintptr_t>(this));
    m_thread = std::thread(&CTrackInfo::MessageLoop, this);
}

CTrackInfo::~CTrackInfo() {
    m_queue.PostQuit();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CTrackInfo::PostAnnouncement(std::u16string_view szText) {
    std::lock_guard<std::mutex> guard(m_mailLock);
    m_nMailUnits = std::min(szText.size(), m_aMail.size());
    std::copy_n(szText.begin(), m_nMailUnits, m_aMail.begin());
    if (m_bMailPending) {
        return true;  // the queued message will pick up this newer text
    }
    m_bMailPending = m_queue.Post(WM_COPYDATA);
    return m_bMailPending;
}

bool CTrackInfo::IsActive() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_bActive;
}

void CTrackInfo::GetText(char (&szOut)[TRACK_TEXT_SIZE]) const {
    std::lock_guard<std::mutex> guard(m_textLock);
    std::memcpy(szOut, m_szText, sizeof szOut);
}

uint32_t CTrackInfo::GetSerial() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_nSerial;
}

void CTrackInfo::TakeMailbox(std::array<char16_t, MAX_ANNOUNCEMENT_UNITS>& aText, size_t& nUnits) {
    std::lock_guard<std::mutex> guard(m_mailLock);
    nUnits = m_nMailUnits;
    std::copy_n(m_aMail.begin(), nUnits, aText.begin());
    m_bMailPending = false;
}

int CTrackInfo::MessageLoop(CTrackInfo* pThis) {
    NameThisThread("trackinfo");
    // The receiver's own copy of the posted text, valid while the handler runs, as the data of
    // a copy-data message is.
    std::array<char16_t, MAX_ANNOUNCEMENT_UNITS> aText;
    SMessage msg;
    while (pThis->m_queue.Get(msg)) {
        if (msg.nMsg == WM_COPYDATA) {
            size_t nUnits = 0;
            pThis->TakeMailbox(aText, nUnits);
            const SCopyData cds{0, static_cast<uint32_t>(nUnits * sizeof(char16_t)), aText.data()};
            WindowProc(WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds));
        } else {
            WindowProc(msg.nMsg, msg.wParam, msg.lParam);
        }
    }
    t_pTrackInfo = nullptr;
    return 0;
}

intptr_t CTrackInfo::WindowProc(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) {
    if (nMsg == WM_TRACKINFO_ATTACH) {
        t_pTrackInfo = reinterpret_cast<CTrackInfo*>(wParam);
    } else if (nMsg == WM_COPYDATA && t_pTrackInfo != nullptr && lParam != 0) {
        t_pTrackInfo->OnCopyData(*reinterpret_cast<const SCopyData*>(lParam));
    }
    return 0;
}

void CTrackInfo::OnCopyData(const SCopyData& cds) {
    const uint8_t* pBytes = static_cast<const uint8_t*>(cds.lpData);
    ParseAnnouncementBytes(std::span<const uint8_t>(pBytes, pBytes ? cds.cbData : 0), m_parse);
    std::lock_guard<std::mutex> guard(m_textLock);
    m_bActive = m_parse.bActive;
    // Nothing of an earlier, longer line may stay behind this one's NUL: the whole buffer is sent.
    std::memset(m_szText, 0, sizeof m_szText);
    std::memcpy(m_szText, m_parse.szText, strnlen(m_parse.szText, sizeof m_szText - 1));
    ++m_nSerial;
}
