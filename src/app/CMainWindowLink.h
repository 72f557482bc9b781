#pragma once
// The core's way to the Qt main window (IMainWindow). It outlives the window: the program
// defines it before the objects that own threads, so a worker that calls it late finds no
// window and its call is dropped instead of reaching a destroyed one.
//
// The core's texts, switches and levels go to the controls that show them (WindowControls.h);
// the status snapshot is worded first (StatusText.h).
//
// Thread rules: SetControlText, PostButtonCheck, ShowMessage and ShowNotice from any thread; each
// is queued to the GUI thread and never waits. PostMeter from any thread, audio threads included:
// it only stores the peak in an atomic (no lock, no allocation); the window picks the latest peaks
// up on a short GUI timer that runs only while the meters move. A peak that finds the meters at
// rest wakes the window through an eventfd (one write per burst of audio, not per peak).
// IsButtonDown from any thread; it reads the state the program last gave the button on the GUI
// thread. Attach, NoteButton, TakeMeter, MeterWakeFd and RestMeters on the GUI thread only.

#include <atomic>
#include <mutex>
#include <string>

#include "ButtonStates.h"
#include "MainWindowLink.h"
#include "StatusText.h"
#include "WindowControls.h"

class CMainWindow;

class CMainWindowLink : public IMainWindow {
public:
    CMainWindowLink();
    ~CMainWindowLink() override;
    CMainWindowLink(const CMainWindowLink&) = delete;
    CMainWindowLink& operator=(const CMainWindowLink&) = delete;

    // The window that takes the calls from now on; null drops them.
    void Attach(CMainWindow* pWnd);

    void ShowText(EShownText eText, const std::string& szCp932) override {
        SetControlText(ControlOf(eText), szCp932);
    }
    void ShowStatus(const SStatusSnapshot& status) override {
        SetControlText(IDC_STATUS, StatusTextOf(status));
    }
    void ShowSwitch(ESessionSwitch eSwitch, bool bOn) override {
        PostButtonCheck(ControlOf(eSwitch), bOn);
    }
    void ShowLevel(ELevel eLevel, int nPeak) override { PostMeter(ControlOf(eLevel), nPeak); }
    void ShowMessage(const std::string& szTextCp932, const std::string& szCaptionCp932,
                     EMessageIcon eIcon) override;
    void ShowNotice(ENotice eNotice, const std::string& szDetailCp932) override;
    void ShowEvent(const SSessionEvent& event) override;

    void SetControlText(int nId, const std::string& szCp932);
    void PostButtonCheck(int nId, bool bDown);
    void PostMeter(int nId, int nPeak);
    bool IsButtonDown(int nId);

    // The window set a button's state.
    void NoteButton(int nId, bool bDown);
    // The peak posted to a meter since the last call, or -1 when none was.
    int TakeMeter(int nId);
    // Readable once a peak arrives while the meters rest; the window reads it empty.
    int MeterWakeFd() const { return m_fdMeterWake; }
    // The window stops picking peaks up. False when a peak came in meanwhile: keep refreshing.
    bool RestMeters();

private:
    std::mutex m_lock;  // guards m_pWnd while a call is queued to it
    CMainWindow* m_pWnd = nullptr;
    std::atomic<int> m_nMicPeak{-1};  // 0..32768, -1: nothing new
    std::atomic<int> m_nSpkPeak{-1};
    std::atomic<bool> m_bMetersAwake{false};  // the window's meter timer runs or is being woken
    int m_fdMeterWake = -1;
    CButtonStates m_buttons;
};
