#pragma once
// The down state of the window's three switches (ONAIR, LISTEN, REC) as the core last set them,
// readable from any thread. Shared by the window's link and the headless server's log link.

#include <atomic>

#include "WindowControls.h"

class CButtonStates {
public:
    // The flag of a switch; null for any other control.
    std::atomic<bool>* Flag(int nId) { return Find(*this, nId); }
    const std::atomic<bool>* Flag(int nId) const { return Find(*this, nId); }

private:
    template <typename Self>
    static auto Find(Self& self, int nId) -> decltype(&self.m_bOnAirDown) {
        switch (nId) {
            case IDC_ONAIR:
                return &self.m_bOnAirDown;
            case IDC_LISTEN:
                return &self.m_bListenDown;
            case IDC_REC:
                return &self.m_bRecDown;
            default:
                return nullptr;
        }
    }

    std::atomic<bool> m_bOnAirDown{false};
    std::atomic<bool> m_bListenDown{false};
    std::atomic<bool> m_bRecDown{false};
};
