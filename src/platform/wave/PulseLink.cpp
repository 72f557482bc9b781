/*
 * Keeps one libpulse connection on a threaded main loop. Connect starts the loop, waits under the
 * loop's lock for the context to be ready, subscribes to sink and source events and waits for the
 * first device lists. Server events, and the state of each context, run on the loop thread. Each
 * change refetches the lists, swaps them in under m_lockLists and tells the followers. A lost
 * context drops the followers' streams and starts a retry timer that replaces the context until
 * one becomes ready. The next complete lists then have the followers reopen.
 */
#include "PulseLink.h"

#include <pulse/timeval.h>
#include <sched.h>

#include <algorithm>
#include <utility>

#include "ThreadPriority.h"
#include "WaveLog.h"

namespace {

// Connecting again after a loss: the first try after this long, each later one twice as long.
constexpr int RETRY_FIRST_MS = 500;
// The waits run 500, 1000, 2000, 4000, then 5000 ms for every later try.
constexpr int RETRY_LONGEST_MS = 5000;

// The loop thread runs the streams' callbacks, which hand the server a few milliseconds at a
// time: it asks for the round-robin class a desktop's sound server hands out to audio threads,
// else a raised priority.
void RaiseLoopThread() {
    // SCHED_RESET_ON_FORK keeps a child process from inheriting the round-robin class. If the
    // class is refused, the thread falls back to a raised nice value.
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
    // Stopping first joins the loop thread, so no callback runs while the timer, context and loop
    // are freed below.
    pa_threaded_mainloop_stop(m_pLoop);
    if (m_pRetry != nullptr) {
        pa_threaded_mainloop_get_api(m_pLoop)->time_free(m_pRetry);
    }
    if (m_pContext != nullptr) {
        // The state callback is cleared before disconnecting, so the disconnect cannot call Lost
        // and schedule a retry during teardown.
        pa_context_set_state_callback(m_pContext, nullptr, nullptr);
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
    }
    pa_threaded_mainloop_free(m_pLoop);
}

void CPulseLink::OnLoopStart(pa_mainloop_api*, void*) {
    RaiseLoopThread();
}

// A context of our own with its callbacks (loop's lock held, or before the loop runs).
bool CPulseLink::NewContext() {
    pa_proplist* pProps = pa_proplist_new();
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_NAME, "Talvane");
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ID, "talvane");
    pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, "talvane");
    // The context is made from the proplist, so the proplist is freed right after either way.
    m_pContext =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_pLoop), "Talvane", pProps);
    pa_proplist_free(pProps);
    if (m_pContext == nullptr) {
        return false;
    }
    pa_context_set_state_callback(m_pContext, OnState, this);
    pa_context_set_subscribe_callback(m_pContext, OnEvent, this);
    // An empty server name passes nullptr, which leaves the choice to the environment. NOAUTOSPAWN
    // never starts a server. Success here only means the attempt began; OnState reports the
    // outcome.
    return pa_context_connect(m_pContext, m_szServer.empty() ? nullptr : m_szServer.c_str(),
                              PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

bool CPulseLink::Connect() {
    std::lock_guard<std::mutex> guard(m_lockConnect);
    // Only the first call connects. Later calls report the current state, and they return false
    // while the link is connecting again.
    if (m_bTried) {
        if (m_pLoop == nullptr) {
            return false;
        }
        Lock();
        const bool bUp =
            m_bUp && m_pContext != nullptr && pa_context_get_state(m_pContext) == PA_CONTEXT_READY;
        Unlock();
        return bUp;
    }
    m_bTried = true;
    m_pLoop = pa_threaded_mainloop_new();
    if (m_pLoop == nullptr) {
        return false;
    }
    if (!NewContext()) {
        WaveLogText("pulse: no sound server: ",
                    m_pContext != nullptr ? pa_strerror(pa_context_errno(m_pContext)) : "?");
        return false;
    }
    // The lock is taken before the loop starts, so a Signal from OnState cannot slip in between a
    // state check and Wait. Wait releases the lock while it sleeps.
    Lock();
    // Runs OnLoopStart once on the loop thread, which names that thread and raises its priority.
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(m_pLoop), OnLoopStart, nullptr);
    if (pa_threaded_mainloop_start(m_pLoop) < 0) {
        Unlock();
        return false;
    }
    pa_context_state_t eState;
    // Waits until the context is ready or has failed. Each OnState call signals, which wakes Wait.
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
        // Waits for ListArrived to set m_bListed, so Devices and FindDevice have lists when
        // Connect returns true, unless the context drops first.
        while (!m_bListed.load() && pa_context_get_state(m_pContext) == PA_CONTEXT_READY) {
            Wait();
        }
    } else {
        WaveLogText("pulse: no sound server: ", pa_strerror(pa_context_errno(m_pContext)));
    }
    const bool bUp = m_bUp;
    Unlock();
    return bUp;
}

void CPulseLink::OnState(pa_context* pContext, void* pUser) {
    auto* pSelf = static_cast<CPulseLink*>(pUser);
    // Only the current context counts. A replaced context still signals, which wakes any waiter so
    // it can check again.
    if (pContext == pSelf->m_pContext) {
        const pa_context_state_t eState = pa_context_get_state(pContext);
        // Ready while reconnecting means a retry succeeded. Going bad while up means the
        // connection was lost. A failed retry while already down changes nothing here.
        if (eState == PA_CONTEXT_READY && pSelf->m_bReconnecting) {
            pSelf->Reconnected();
        } else if (!PA_CONTEXT_IS_GOOD(eState) && pSelf->m_bUp) {
            pSelf->Lost();  // a failed try again waits for the next one, already set
        }
    }
    pSelf->Signal();
}

// Loop thread: the connection is gone; the streams let theirs go, and the link tries again.
void CPulseLink::Lost() {
    WaveLogText("pulse: the connection to the sound server is gone, connecting again: ",
                pa_strerror(pa_context_errno(m_pContext)));
    m_bUp = false;
    m_bReconnecting = true;
    // Clears the fetch counters, so the first RequestLists after reconnecting starts a fresh fetch
    // instead of only flagging a refetch.
    m_bReopen = false;
    m_nListsPending = 0;
    m_bRefetch = false;
    // Zero makes ScheduleRetry start from RETRY_FIRST_MS.
    m_nRetryMs = 0;
    for (IPulseFollower* pFollower : m_apFollowers) {
        pFollower->ConnectionLost();
    }
    ScheduleRetry();
}

void CPulseLink::ScheduleRetry() {
    // Doubles the wait, capped. For example, 4000 ms becomes 5000 ms, not 8000.
    m_nRetryMs = m_nRetryMs == 0 ? RETRY_FIRST_MS : std::min(m_nRetryMs * 2, RETRY_LONGEST_MS);
    timeval when{};
    pa_gettimeofday(&when);
    // pa_timeval_add takes microseconds, hence the factor of 1000.
    pa_timeval_add(&when, static_cast<pa_usec_t>(m_nRetryMs) * 1000);
    pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(m_pLoop);
    // The timer event is created once and restarted afterwards. The destructor frees it.
    if (m_pRetry == nullptr) {
        m_pRetry = pApi->time_new(pApi, &when, OnRetry, this);
    } else {
        pApi->time_restart(m_pRetry, &when);
    }
}

void CPulseLink::OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* pUser) {
    static_cast<CPulseLink*>(pUser)->Retry();
}

// Loop thread: lets the last try go and starts connecting a new one. The next try is set at
// once: a try that has not connected by then (refused, or a server that does not answer)
// is given up for it.
void CPulseLink::Retry() {
    // A timer that fires after Reconnected has nothing to do.
    if (!m_bReconnecting) {
        return;
    }
    // The old context's callbacks are cleared first, so its own teardown reaches neither OnState
    // nor OnEvent.
    if (m_pContext != nullptr) {
        pa_context_set_state_callback(m_pContext, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_pContext, nullptr, nullptr);
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
        m_pContext = nullptr;
    }
    (void)NewContext();  // how it went comes to OnState
    // The next try is armed before this one has finished connecting. A try that is still pending
    // when the timer fires is replaced.
    ScheduleRetry();
}

// Loop thread: connected again; once the lists are in, the followers reopen their streams.
void CPulseLink::Reconnected() {
    WaveLogText("pulse: ", "connected to the sound server again");
    m_bUp = true;
    m_bReconnecting = false;
    m_nRetryMs = 0;
    if (m_pRetry != nullptr) {
        // Restarting with no time disables the timer, but it stays allocated for a later loss.
        pa_threaded_mainloop_get_api(m_pLoop)->time_restart(m_pRetry, nullptr);  // no more tries
    }
    // Makes the coming ListArrived call ConnectionBack instead of DevicesChanged.
    m_bReopen = true;
    const auto eMask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                           PA_SUBSCRIPTION_MASK_SOURCE);
    pa_operation_unref(pa_context_subscribe(m_pContext, eMask, nullptr, nullptr));
    RequestLists();
}

void CPulseLink::OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* pUser) {
    static_cast<CPulseLink*>(pUser)->RequestLists();
}

void CPulseLink::RequestLists() {
    // A change that comes during a fetch is not fetched twice at once. It is remembered, and one
    // more fetch follows when the current one ends.
    if (m_nListsPending > 0) {
        m_bRefetch = true;
        return;
    }
    m_aNewSinks.clear();
    m_aNewSources.clear();
    m_aNewMonitors.clear();
    // One fetch each for sinks and sources. ListArrived publishes the lists only when both have
    // ended.
    m_nListsPending = 2;
    pa_operation_unref(pa_context_get_sink_info_list(m_pContext, OnSink, this));
    pa_operation_unref(pa_context_get_source_info_list(m_pContext, OnSource, this));
}

void CPulseLink::OnSink(pa_context*, const pa_sink_info* pInfo, int bEol, void* pUser) {
    auto* pSelf = static_cast<CPulseLink*>(pUser);
    if (bEol != 0) {
        pSelf->ListArrived();
    } else if (pInfo != nullptr && pInfo->name != nullptr) {
        // A device without a description uses its name as its label.
        pSelf->m_aNewSinks.push_back(
            {pInfo->name, pInfo->description != nullptr ? pInfo->description : pInfo->name});
    }
}

void CPulseLink::OnSource(pa_context*, const pa_source_info* pInfo, int bEol, void* pUser) {
    auto* pSelf = static_cast<CPulseLink*>(pUser);
    if (bEol != 0) {
        pSelf->ListArrived();
    } else if (pInfo != nullptr && pInfo->name != nullptr) {
        // A source that monitors a sink goes to m_aNewMonitors. Devices leaves such sources out,
        // but FindDevice can still find them by name.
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
        // Swapping keeps the lock short. The old lists land in m_aNew*, which the next
        // RequestLists clears.
        m_aSinks.swap(m_aNewSinks);
        m_aSources.swap(m_aNewSources);
        m_aMonitors.swap(m_aNewMonitors);
    }
    m_nGeneration.fetch_add(1);
    m_bListed.store(true);
    Signal();
    // Read and cleared before the followers run, so only this one set of lists reopens streams.
    const bool bReopen = m_bReopen;
    m_bReopen = false;
    for (IPulseFollower* pFollower : m_apFollowers) {
        if (bReopen) {
            pFollower->ConnectionBack();
        } else {
            pFollower->DevicesChanged();
        }
    }
    // A change that came during the fetch starts one more fetch, now that the counter is back to
    // zero.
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
    // Stable names are matched before descriptions, so a description that equals another device's
    // name never wins. Only the In direction also accepts a monitor, and only by name.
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
    // Monitors are not searched here, so a monitor's label is its own name.
    for (const auto& entry : eDir == EWaveDir::In ? m_aSources : m_aSinks) {
        if (entry.szName == szName) {
            return entry.szLabel;
        }
    }
    return szName;
}

void CPulseLink::AddFollower(IPulseFollower* pFollower) {
    // Not locked with m_lockLists. The list is changed and read only under the loop's lock or on
    // the loop thread.
    m_apFollowers.push_back(pFollower);
}

void CPulseLink::RemoveFollower(IPulseFollower* pFollower) {
    m_apFollowers.erase(std::remove(m_apFollowers.begin(), m_apFollowers.end(), pFollower),
                        m_apFollowers.end());
}
