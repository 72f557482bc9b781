/*
 * Keeps one chosen device name per direction under a lock and opens that device through a backend,
 * falling back when the backend reports it missing. A vanished choice is reported once per name,
 * with a log line and a notice at once. A flag records when no main window existed yet, so that
 * NoticeMissingWaveDevices can show the notice later.
 */
#include "WaveDeviceChoice.h"

#include <mutex>

#include "Cp932.h"
#include "MainWindowLink.h"
#include "WaveLog.h"

namespace {

struct SChoice {
    std::string szName;
    bool bReported = false;       // the log and the user were told this device is gone
    bool bNoticePending = false;  // found gone before the window existed
};

std::mutex g_lockChoice;  // constant-initialised: usable before any static constructor

// Built on first use: the program sets the choice before its global devices are constructed.
SChoice& ChoiceOf(EWaveDir eDir) {
    static SChoice s_aChoice[2];  // EWaveDir::In, EWaveDir::Out
    // Index 0 is capture; any other direction uses index 1.
    return s_aChoice[eDir == EWaveDir::In ? 0 : 1];
}

void ReportMissing(EWaveDir eDir, const std::string& szName) {
    {
        std::lock_guard<std::mutex> guard(g_lockChoice);
        SChoice& choice = ChoiceOf(eDir);
        // This skips a second report of the same choice, and also a name that is no longer the
        // current choice because it was changed meanwhile.
        if (choice.bReported || choice.szName != szName) {
            return;
        }
        choice.bReported = true;
        choice.bNoticePending = GetMainWindow() == nullptr;
    }
    // Logging and the notice happen after the lock is released.
    WaveLogText(eDir == EWaveDir::In ? "waveIn: the chosen device is gone, using the default: "
                                     : "waveOut: the chosen device is gone, using the default: ",
                szName.c_str());
    MainWndShowNotice(ENotice::DeviceMissing, Utf8ToCp932(szName));
}

}  // namespace

void SetWaveDeviceChoice(EWaveDir eDir, const std::string& szName) {
    std::lock_guard<std::mutex> guard(g_lockChoice);
    SChoice& choice = ChoiceOf(eDir);
    // Setting the same name again keeps the reported flags, so it is not reported twice; a new
    // name starts unreported.
    if (choice.szName != szName) {
        choice = SChoice{szName, false};
    }
}

std::string WaveDeviceChoice(EWaveDir eDir) {
    std::lock_guard<std::mutex> guard(g_lockChoice);
    return ChoiceOf(eDir).szName;
}

void NoticeMissingWaveDevices() {
    for (EWaveDir eDir : {EWaveDir::In, EWaveDir::Out}) {
        std::string szName;
        {
            std::lock_guard<std::mutex> guard(g_lockChoice);
            SChoice& choice = ChoiceOf(eDir);
            if (choice.bNoticePending) {
                choice.bNoticePending = false;
                szName = choice.szName;
            }
        }
        // An empty name here means this direction has no pending notice.
        if (!szName.empty()) {
            MainWndShowNotice(ENotice::DeviceMissing, Utf8ToCp932(szName));
        }
    }
}

int WaveListDevices(IWaveBackend& backend, EWaveDir eDir, std::vector<std::string>& aNames) {
    aNames.clear();
    return backend.ListDevices(eDir, aNames);
}

int WaveListDeviceEntries(IWaveBackend& backend, EWaveDir eDir,
                          std::vector<SWaveDeviceEntry>& aEntries) {
    aEntries.clear();
    return backend.ListDeviceEntries(eDir, aEntries);
}

int OpenChosenWaveDevice(IWaveBackend& backend, EWaveDir eDir, const SWaveFormat& wfx,
                         CMessageQueue* pQueue, IWaveDevice** ppDevice) {
    const std::string szName = WaveDeviceChoice(eDir);
    if (!szName.empty()) {
        const int r = backend.OpenNamed(eDir, szName, wfx, pQueue, ppDevice);
        // Any result other than a missing device, whether success or another error, is returned
        // unchanged.
        if (r != WAVE_ERR_NODEVICE) {
            return r;
        }
        ReportMissing(eDir, szName);
        // After the report, the open goes to the backend's OpenAwaiting with the missing name
        // passed along.
        return backend.OpenAwaiting(eDir, szName, wfx, pQueue, ppDevice);
    }
    return backend.Open(eDir, wfx, pQueue, ppDevice);
}
