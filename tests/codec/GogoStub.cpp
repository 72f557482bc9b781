// The scripted encoder library (see GogoStub.h). GOGO_OMIT names the entry point left out.

#include "GogoStub.h"

#include <cstring>

#ifndef GOGO_OMIT
// 0 matches none of the entry indices 1..9, so the default build exports all nine entry points.
#define GOGO_OMIT 0
#endif

// C linkage and default visibility keep the names unmangled and visible to dlsym.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each loaded build of the stub holds its own state, which tests reach through StubGetState.
SStubState g_state;

// nIndex is 0-based while GOGO_OMIT counts from 1, so omitting entry N removes the function that
// calls Count(N − 1).
void Count(int nIndex) {
    ++g_state.anCalls[nIndex];
    g_state.aCallOrder.emplace_back(GOGO_ENTRY_NAMES[nIndex]);
}

}  // namespace

STUB_EXPORT SStubState* StubGetState() {
    return &g_state;
}

#if GOGO_OMIT != 1
STUB_EXPORT int MPGE_initializeWork(void) {
    Count(0);
    return g_state.nInitResult;
}
#endif

#if GOGO_OMIT != 2
STUB_EXPORT int MPGE_setConfigure(uint32_t nItem, uint32_t nValue, const void* pData) {
    Count(1);
    g_state.aConfig.push_back({nItem, nValue, pData});
    // The input record is copied, so the caller's record need not outlive this call.
    if (nItem == MPGE_ITEM_INPUT && pData != nullptr) {
        std::memcpy(&g_state.input, pData, sizeof g_state.input);
    } else if (nItem == MPGE_ITEM_OUTPUT) {
        g_state.pfnOutput = reinterpret_cast<MpgeOutputFunction>(const_cast<void*>(pData));
    }
    return 0;
}
#endif

#if GOGO_OMIT != 3
STUB_EXPORT int MPGE_getConfigure(uint32_t, void*) {
    Count(2);
    return 0;
}
#endif

#if GOGO_OMIT != 4
STUB_EXPORT int MPGE_detectConfigure(void) {
    Count(3);
    return g_state.nDetectResult;
}
#endif

#if GOGO_OMIT != 5
// Each scripted request gets a fresh buffer prefilled with a fixed byte. After the input function
// writes into it, the buffer is kept in aInputs so tests see exactly what was served. The payload
// goes out only when both the payload and the output function are set.
STUB_EXPORT int MPGE_processFrame(void) {
    Count(4);
    for (uint32_t nRequest : g_state.anRequests) {
        std::vector<uint8_t> abBuf(nRequest, 0xEE);
        g_state.input.pfnInput(abBuf.data(), nRequest);
        g_state.aInputs.push_back(std::move(abBuf));
    }
    if (!g_state.abOutput.empty() && g_state.pfnOutput != nullptr) {
        g_state.pfnOutput(g_state.abOutput.data(), static_cast<uint32_t>(g_state.abOutput.size()));
    }
    return 0;
}
#endif

#if GOGO_OMIT != 6
STUB_EXPORT int MPGE_closeCoder(void) {
    Count(5);
    return 0;
}
#endif

#if GOGO_OMIT != 7
STUB_EXPORT int MPGE_endCoder(void) {
    Count(6);
    return g_state.nEndResult;
}
#endif

#if GOGO_OMIT != 8
STUB_EXPORT int MPGE_getVersion(uint32_t*, char*, uint32_t) {
    Count(7);
    return 0;
}
#endif

#if GOGO_OMIT != 9
STUB_EXPORT int MPGE_getUnitStates(uint32_t*) {
    Count(8);
    return 0;
}
#endif
