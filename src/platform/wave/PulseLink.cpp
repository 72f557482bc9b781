#include "PulseLink.h"

#include <sched.h>

#include <algorithm>
#include <utility>

#include "ThreadPriority.h"
#include "WaveLog.h"

namespace {

// The loop thread runs the streams' callbacks, which hand the server a few milliseconds at a
// time: it asks for the round-robin class a desktop's sound server hands out to audio threads,
// else a raised priority.
void RaiseLoopThread() {
    NameThisThread("pulse loop");
    sched_param param{};
    param.sched_priority = 4;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0) {
        RaiseThreadPriority();
    }
}

}  // namespace

CPulseLink::CPulseLink(std::string szServer) : m_szServer(std::move(szServer)) {}

CPulseLink::~CPulseLink() {
    if (m_pLoop == nullptr) {
        return;
    }
    pa_threaded_mainloop_stop(m_pLoop);
    if (m_pContext != nullptr) {
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
    }
    pa_threaded_mainloop_free(m_pLoop);
}

void CPulseLink::OnLoopStart(pa_mainloop_api*, void*) {
    RaiseLoopThread();
}

bool CPulseLink::Connect() {
    std::lock_guard<std::mutex> guard(m_lockConnect);
    if (m_bTried) {
        if (!m_bUp) {
            return false;
        }
        Lock();
        const bool bUp = m_bUp && pa_context_get_state(m_pContext) == PA_CONTEXT_READY;
        Unlock();
        return bUp;
    }
    m_bTried = true;
    m_pLoop = pa_threaded_mainloop_new();
    if (m_pLoop == nullptr) {
        return false;
    }
    pa_proplist* pProps = pa_proplist_new();
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_NAME, "Talvane");
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ID, "talvane");
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, "talvane");
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    m_pContext = pa_context_new_with_proplist(pApi, "Talvane", pProps);
    pa_proplist_free(pProps);
    if (m_pContext == nullptr) {
        return false;
    }
    pa_context_set_state_callback(m_pContext, OnState, this);
    pa_context_set_subscribe_callback(m_pContext, OnEvent, this);
    if (pa_context_connect(m_pContext, m_szServer.empty() ? nullptr : m_szServer.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        WaveLogText("pulse: no sound server: ", pa_strerror(pa_context_errno(m_pContext)));
        return false;
    }
    Lock();
    pa_mainloop_api_once(pApi, OnLoopStart, nullptr);
    if (pa_threaded_mainloop_start(m_pLoop) < 0) {
        Unlock();
        return false;
    }
    pa_context_state_t eState;
    while ((eState = pa_context_get_state(m_pContext)) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(eState)) {
        Wait();
    }
    if (eState == PA_CONTEXT_READY) {
        m_bUp = true;
        const auto eMask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                               PA_SUBSCRIPTION_MASK_SOURCE);
        pa_operation_unref(pa_context_subscribe(m_pContext, eMask, nullptr, nullptr));
        RequestLists();
        while (!m_bListed.load() && pa_context_get_state(m_pContext) == PA_CONTEXT_READY) {
            Wait();
        }
    } else {
        WaveLogText("pulse: no sound server: ", pa_strerror(pa_context_errno(m_pContext)));
    }
    Unlock();
    return m_bUp;
}

void CPulseLink::OnState(pa_context* pContext, void* pUser) {
    auto* pSelf = static_cast<CPulseLink*>(pUser);
    if (pa_context_get_state(pContext) == PA_CONTEXT_FAILED && pSelf->m_bUp) {
        WaveLogText("pulse: the connection to the sound server is gone: ",
                    pa_strerror(pa_context_errno(pContext)));
    }
    pSelf->Signal();
}

void CPulseLink::OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* pUser) {
    static_cast<CPulseLink*>(pUser)->RequestLists();
}

void CPulseLink::RequestLists() {
    if (m_nListsPending > 0) {
        m_bRefetch = true;
        return;
    }
    m_aNewSinks.clear();
    m_aNewSources.clear();
    m_aNewMonitors.clear();
    m_nListsPending = 2;
    pa_operation_unref(pa_context_get_sink_info_list(m_pContext, OnSink, this));
    pa_operation_unref(pa_context_get_source_info_list(m_pContext, OnSource, this));
}

void CPulseLink::OnSink(pa_context*, const pa_sink_info* pInfo, int bEol, void* pUser) {
    auto* pSelf = static_cast<CPulseLink*>(pUser);
    if (bEol != 0) {
        pSelf->ListArrived();
    } else if (pInfo != nullptr && pInfo->name != nullptr) {
        pSelf->m_aNewSinks.push_back(
            {pInfo->name, pInfo->description != nullptr ? pInfo->description : pInfo->name});
    }
}

void CPulseLink::OnSource(pa_context*, const pa_source_info* pInfo, int bEol, void* pUser) {
    auto* pSelf = static_cast<CPulseLink*>(pUser);
    if (bEol != 0) {
        pSelf->ListArrived();
    } else if (pInfo != nullptr && pInfo->name != nullptr) {
        auto& aList = pInfo->monitor_of_sink == PA_INVALID_INDEX ? pSelf->m_aNewSources
                                                                 : pSelf->m_aNewMonitors;
        aList.push_back(
            {pInfo->name, pInfo->description != nullptr ? pInfo->description : pInfo->name});
    }
}

void CPulseLink::ListArrived() {
    if (--m_nListsPending > 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lockLists);
        m_aSinks.swap(m_aNewSinks);
        m_aSources.swap(m_aNewSources);
        m_aMonitors.swap(m_aNewMonitors);
    }
    m_nGeneration.fetch_add(1);
    m_bListed.store(true);
    Signal();
    for (IPulseFollower* pFollower : m_apFollowers) {
        pFollower->DevicesChanged();
    }
    if (m_bRefetch) {
        m_bRefetch = false;
        RequestLists();
    }
}

std::vector<SWaveDeviceEntry> CPulseLink::Devices(EWaveDir eDir) const {
    std::lock_guard<std::mutex> guard(m_lockLists);
    return eDir == EWaveDir::In ? m_aSources : m_aSinks;
}

std::string CPulseLink::FindDevice(EWaveDir eDir, const std::string& szNameOrLabel) const {
    std::lock_guard<std::mutex> guard(m_lockLists);
    const auto& aList = eDir == EWaveDir::In ? m_aSources : m_aSinks;
    for (const auto& entry : aList) {
        if (entry.szName == szNameOrLabel) {
            return entry.szName;
        }
    }
    for (const auto& entry : aList) {
        if (entry.szLabel == szNameOrLabel) {
            return entry.szName;
        }
    }
    if (eDir == EWaveDir::In) {
        for (const auto& entry : m_aMonitors) {
            if (entry.szName == szNameOrLabel) {
                return entry.szName;
            }
        }
    }
    return {};
}

std::string CPulseLink::LabelOf(EWaveDir eDir, const std::string& szName) const {
    std::lock_guard<std::mutex> guard(m_lockLists);
    for (const auto& entry : eDir == EWaveDir::In ? m_aSources : m_aSinks) {
        if (entry.szName == szName) {
            return entry.szLabel;
        }
    }
    return szName;
}

void CPulseLink::AddFollower(IPulseFollower* pFollower) {
    m_apFollowers.push_back(pFollower);
}

void CPulseLink::RemoveFollower(IPulseFollower* pFollower) {
    m_apFollowers.erase(std::remove(m_apFollowers.begin(), m_apFollowers.end(), pFollower),
                        m_apFollowers.end());
}
