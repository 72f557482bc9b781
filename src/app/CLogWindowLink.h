#pragma once
// The core's window link for the headless server: there is no window, so what the core would
// show becomes a line of the log (standard output). Message boxes and notices are logged as they
// come; the track line only when it changes, so the log gets one line per event rather than one
// per second. Switches and meters are dropped: the roster log tells who listens.
//
// Thread rules: every IMainWindow call from any thread (a small lock guards the last track
// line; PostMeter takes no lock and allocates nothing). It is built by constant initialisation
// and so outlives every global object whose thread might call it during the exit teardowns.

#include <mutex>
#include <string>

#include "MainWindowLink.h"

class CLogWindowLink : public IMainWindow {
public:
    constexpr CLogWindowLink() = default;

    void ShowText(EShownText eText, const std::string& szCp932) override;
    // The status is rebuilt every second; the server logs its roster's changes instead.
    void ShowStatus(const SStatusSnapshot& /*status*/) override {}
    void ShowSwitch(ESessionSwitch /*eSwitch*/, bool /*bOn*/) override {}
    void ShowLevel(ELevel /*eLevel*/, int /*nPeak*/) override {}
    void ShowMessage(const std::string& szTextCp932, const std::string& szCaptionCp932,
                     EMessageIcon eIcon) override;
    void ShowNotice(ENotice eNotice, const std::string& szDetailCp932) override;
    // Boxes are logged; status lines are not (the status text is not logged either).
    void ShowEvent(const SSessionEvent& event) override;

private:
    std::mutex m_lock;          // guards m_achTrack
    char m_achTrack[512] = {};  // the track line last logged, CP932
};

// Writes a UTF-8 or CP932 text as one log line: line breaks become " / " and a '%' is written
// as itself.
void LogTextLine(const std::string& szText);
