#pragma once
// A main window that records what the core asked of it. Installs itself as the core's window
// for its lifetime. Any thread may call it, as the real window.

#include <mutex>
#include <string>
#include <vector>

#include "MainWindowLink.h"

class CFakeMainWindow : public IMainWindow {
public:
    struct SMessageBox {
        std::string szText;  // CP932
        std::string szCaption;
        EMessageIcon eIcon;
    };

    CFakeMainWindow();
    ~CFakeMainWindow() override;

    void ShowText(EShownText eText, const std::string& szCp932) override;
    // Kept as it is and, worded as the window words it, as the latest status text.
    void ShowStatus(const SStatusSnapshot& status) override;
    void ShowSwitch(ESessionSwitch eSwitch, bool bOn) override;
    void ShowLevel(ELevel eLevel, int nPeak) override;
    void ShowMessage(const std::string& szText, const std::string& szCaption,
                     EMessageIcon eIcon) override;
    void ShowNotice(ENotice eNotice, const std::string& szDetailCp932) override;
    void ShowEvent(const SSessionEvent& event) override;

    std::string Text(EShownText eText) const;                // the latest text, CP932
    std::vector<std::string> Texts(EShownText eText) const;  // every one, oldest first
    std::vector<SStatusSnapshot> Statuses() const;           // every snapshot, oldest first
    std::vector<int> Meter(ELevel eLevel) const;
    std::vector<SMessageBox> Messages() const;
    std::vector<SSessionEvent> Events() const;
    std::vector<std::pair<ENotice, std::string>> Notices() const;  // detail CP932
    std::vector<std::pair<ESessionSwitch, bool>> ButtonPosts() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<EShownText, std::string>> m_aTexts;
    std::vector<SStatusSnapshot> m_aStatuses;
    std::vector<std::pair<ELevel, int>> m_aMeters;
    std::vector<std::pair<ESessionSwitch, bool>> m_aButtonPosts;
    std::vector<SMessageBox> m_aMessages;
    std::vector<SSessionEvent> m_aEvents;
    std::vector<std::pair<ENotice, std::string>> m_aNotices;
};
