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

    void SetControlText(int nId, const std::string& szCp932) override;
    void PostButtonCheck(int nId, bool bDown) override;
    void PostMeter(int nId, int nPeak) override;
    bool IsButtonDown(int nId) override;
    void ShowMessage(const std::string& szText, const std::string& szCaption,
                     EMessageIcon eIcon) override;
    void ShowNotice(ENotice eNotice, const std::string& szDetailCp932) override;

    // Sets a button's state as if the program had set it earlier.
    void SetButton(int nId, bool bDown);
    std::string Text(int nId) const;                // the latest text of a control, CP932
    std::vector<std::string> Texts(int nId) const;  // every text it was given, oldest first
    std::vector<int> Meter(int nId) const;
    std::vector<SMessageBox> Messages() const;
    std::vector<std::pair<ENotice, std::string>> Notices() const;  // detail CP932
    std::vector<std::pair<int, bool>> ButtonPosts() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_aTexts;
    std::vector<std::pair<int, int>> m_aMeters;
    std::vector<std::pair<int, bool>> m_aButtonPosts;
    std::vector<std::pair<int, bool>> m_aButtons;
    std::vector<SMessageBox> m_aMessages;
    std::vector<std::pair<ENotice, std::string>> m_aNotices;
};
