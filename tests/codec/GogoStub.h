#pragma once
// A scripted stand-in of the encoder library for tests: it records every call and, in
// MPGE_processFrame, asks the input function for the byte counts the test lists and hands the
// output function a fixed payload. Tests reach its state through StubGetState after loading it
// themselves (the program's loader then gets the same handle).
//
// Built as libgogo_stub.so (all nine entry points) and as libgogo_missing<N>.so, each lacking
// the N-th entry point (1..9, in the order of GOGO_ENTRY_NAMES).

#include <cstdint>
#include <string>
#include <vector>

#include "MpgeApi.h"

inline const char* const GOGO_ENTRY_NAMES[9] = {
    "MPGE_initializeWork",  "MPGE_setConfigure", "MPGE_getConfigure",
    "MPGE_detectConfigure", "MPGE_processFrame", "MPGE_closeCoder",
    "MPGE_endCoder",        "MPGE_getVersion",   "MPGE_getUnitStates"};

struct SStubConfig {
    uint32_t nItem;
    uint32_t nValue;
    const void* pData;
};

struct SStubState {
    int anCalls[9] = {};                  // calls per entry point, in the order of GOGO_ENTRY_NAMES
    std::vector<std::string> aCallOrder;  // entry point names as called
    std::vector<SStubConfig> aConfig;
    MpgeInputRecord input{};  // copied during MPGE_setConfigure
    MpgeOutputFunction pfnOutput = nullptr;

    int nInitResult = 0;
    int nDetectResult = 0;
    int nEndResult = 0;
    std::vector<uint32_t> anRequests{4608};     // input requests per frame call, bytes
    std::vector<std::vector<uint8_t>> aInputs;  // what each request received
    std::vector<uint8_t> abOutput;              // handed to the output function per frame
};

using PFNStubGetState = SStubState* (*)();
