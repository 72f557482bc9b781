#pragma once
// The rest of the program as the window sees it, with a real transport and the ONAIR,
// recording and codec calls recorded instead of opening devices.

#include <string>
#include <vector>

#include "CUdpSocket.h"
#include "IAppCore.h"
#include "MainWindowLink.h"
#include "SessionContext.h"
#include "WindowControls.h"

class CFakeAppCore : public IAppCore {
public:
    CUdpSocket& Socket() override { return m_socket; }
    CSessionContext& Session() override { return m_ctx; }
    void StartSessionClock() override { ++m_nClockStarts; }
    void StopSessionClock() override { ++m_nClockStops; }
    void ClearPresence() override { m_aCalls.push_back("ClearPresence"); }
    void ToggleOnAir(bool bForceOff) override {
        m_aCalls.push_back(bForceOff ? "ToggleOnAir(off)" : "ToggleOnAir");
    }
    // As the real one: ONAIR off and its button queued to go up.
    void StopOnAir() override {
        m_aCalls.push_back(m_ctx.m_bOnAir ? "StopOnAir(was on)" : "StopOnAir");
        m_ctx.m_bOnAir = false;
        MainWndPostButtonCheck(ESessionSwitch::OnAir, false);
    }
    void ToggleRecording(bool bForceOff) override {
        m_aCalls.push_back(bForceOff ? "ToggleRecording(off)" : "ToggleRecording");
    }
    void StopRecording() override { m_aCalls.push_back("StopRecording"); }
    void StopCapture() override { m_aCalls.push_back("StopCapture"); }
    bool IsEncoderLoaded() override { return m_bEncoderLoaded; }
    void OpenEncoder(int nKbps) override {
        m_aCalls.push_back("OpenEncoder " + std::to_string(nKbps));
    }
    void OpenDecoder(int nKbps) override {
        m_aCalls.push_back("OpenDecoder " + std::to_string(nKbps));
    }

    bool Called(const std::string& sz) const {
        for (const std::string& s : m_aCalls) {
            if (s == sz) {
                return true;
            }
        }
        return false;
    }

    CSessionContext m_ctx;
    CUdpSocket m_socket;
    int m_nClockStarts = 0;
    int m_nClockStops = 0;
    bool m_bEncoderLoaded = false;
    std::vector<std::string> m_aCalls;
};
