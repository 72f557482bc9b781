/*
 * Records each call the core makes on its main window and lets a test read the calls back. The
 * constructor installs the object as the core's window through SetMainWindow and the destructor
 * clears that with nullptr, so the core reaches it only while it lives. Every Show method appends
 * to one of several vectors under the single mutex m_lock. Every reader takes the same lock and
 * returns a copy, so a test can read while other threads keep calling.
 */
#include "FakeMainWindow.h"

#include "StatusText.h"

CFakeMainWindow::CFakeMainWindow() {
    SetMainWindow(this);
}
CFakeMainWindow::~CFakeMainWindow() {
    SetMainWindow(nullptr);
}

void CFakeMainWindow::ShowText(EShownText eText, const std::string& szCp932) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aTexts.emplace_back(eText, szCp932);
}

// The status is worded by StatusTextOf before the lock is taken, so the lock covers only the two
// appends. The wording is also stored as an EShownText::Status text, so Text(EShownText::Status)
// gives the latest wording while Statuses() keeps every raw snapshot.
void CFakeMainWindow::ShowStatus(const SStatusSnapshot& status) {
    std::string szText = StatusTextOf(status);
    std::lock_guard<std::mutex> guard(m_lock);
    m_aStatuses.push_back(status);
    m_aTexts.emplace_back(EShownText::Status, std::move(szText));
}

std::vector<SStatusSnapshot> CFakeMainWindow::Statuses() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aStatuses;
}

void CFakeMainWindow::ShowSwitch(ESessionSwitch eSwitch, bool bOn) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aButtonPosts.emplace_back(eSwitch, bOn);
}

void CFakeMainWindow::ShowLevel(ELevel eLevel, int nPeak) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aMeters.emplace_back(eLevel, nPeak);
}

void CFakeMainWindow::ShowMessage(const std::string& szText, const std::string& szCaption,
                                  EMessageIcon eIcon) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aMessages.push_back({szText, szCaption, eIcon});
}

void CFakeMainWindow::ShowNotice(ENotice eNotice, const std::string& szDetailCp932) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aNotices.emplace_back(eNotice, szDetailCp932);
}

std::vector<std::pair<ENotice, std::string>> CFakeMainWindow::Notices() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aNotices;
}

// Walks the texts from the newest backwards and returns the first of the asked kind. If that kind
// was never shown, it returns an empty string, the same as a shown empty text.
std::string CFakeMainWindow::Text(EShownText eText) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_aTexts.rbegin(); it != m_aTexts.rend(); ++it) {
        if (it->first == eText) {
            return it->second;
        }
    }
    return {};
}

// Keeps the order the texts were shown in, with several kinds interleaved in one vector filtered
// down to one kind.
std::vector<std::string> CFakeMainWindow::Texts(EShownText eText) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const auto& text : m_aTexts) {
        if (text.first == eText) {
            out.push_back(text.second);
        }
    }
    return out;
}

// Gives the peaks shown for one level in arrival order; other levels are skipped.
std::vector<int> CFakeMainWindow::Meter(ELevel eLevel) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int> out;
    for (const auto& meter : m_aMeters) {
        if (meter.first == eLevel) {
            out.push_back(meter.second);
        }
    }
    return out;
}

std::vector<CFakeMainWindow::SMessageBox> CFakeMainWindow::Messages() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aMessages;
}

std::vector<std::pair<ESessionSwitch, bool>> CFakeMainWindow::ButtonPosts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aButtonPosts;
}

void CFakeMainWindow::ShowEvent(const SSessionEvent& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aEvents.push_back(event);
}

std::vector<SSessionEvent> CFakeMainWindow::Events() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aEvents;
}
