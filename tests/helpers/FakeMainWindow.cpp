#include "FakeMainWindow.h"

CFakeMainWindow::CFakeMainWindow() {
    SetMainWindow(this);
}
CFakeMainWindow::~CFakeMainWindow() {
    SetMainWindow(nullptr);
}

void CFakeMainWindow::SetControlText(int nId, const std::string& szCp932) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aTexts.emplace_back(nId, szCp932);
}

void CFakeMainWindow::PostButtonCheck(int nId, bool bDown) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aButtonPosts.emplace_back(nId, bDown);
    for (auto& button : m_aButtons) {
        if (button.first == nId) {
            button.second = bDown;
            return;
        }
    }
    m_aButtons.emplace_back(nId, bDown);
}

void CFakeMainWindow::PostMeter(int nId, int nPeak) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_aMeters.emplace_back(nId, nPeak);
}

bool CFakeMainWindow::IsButtonDown(int nId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& button : m_aButtons) {
        if (button.first == nId) {
            return button.second;
        }
    }
    return false;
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

void CFakeMainWindow::SetButton(int nId, bool bDown) {
    PostButtonCheck(nId, bDown);
    std::lock_guard<std::mutex> guard(m_lock);
    m_aButtonPosts.pop_back();
}

std::string CFakeMainWindow::Text(int nId) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_aTexts.rbegin(); it != m_aTexts.rend(); ++it) {
        if (it->first == nId) {
            return it->second;
        }
    }
    return {};
}

std::vector<std::string> CFakeMainWindow::Texts(int nId) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const auto& text : m_aTexts) {
        if (text.first == nId) {
            out.push_back(text.second);
        }
    }
    return out;
}

std::vector<int> CFakeMainWindow::Meter(int nId) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int> out;
    for (const auto& meter : m_aMeters) {
        if (meter.first == nId) {
            out.push_back(meter.second);
        }
    }
    return out;
}

std::vector<CFakeMainWindow::SMessageBox> CFakeMainWindow::Messages() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aMessages;
}

std::vector<std::pair<int, bool>> CFakeMainWindow::ButtonPosts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aButtonPosts;
}
