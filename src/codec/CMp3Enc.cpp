#include "CMp3Enc.h"

#include <algorithm>
#include <cstring>

#include "LibraryLoader.h"
#include "Registry.h"

namespace {

constexpr const char* GOGO_REG_KEY = "Software\\MarineCat\\GOGO_DLL";
constexpr const char* GOGO_REG_VALUE = "INSTPATH";
constexpr size_t GOGO_REG_BUFFER = 268;  // bytes the lookup reads, NUL included

constexpr uint32_t STREAM_LENGTH_UNKNOWN = 0xFFFFFFFF;

void* g_hGogo = nullptr;  // the library, null while not loaded

struct SGogoEntries {
    PFN_MPGE_initializeWork pfnInitializeWork;
    PFN_MPGE_setConfigure pfnSetConfigure;
    PFN_MPGE_getConfigure pfnGetConfigure;
    PFN_MPGE_detectConfigure pfnDetectConfigure;
    PFN_MPGE_processFrame pfnProcessFrame;
    PFN_MPGE_closeCoder pfnCloseCoder;
    PFN_MPGE_endCoder pfnEndCoder;
    PFN_MPGE_getVersion pfnGetVersion;
    PFN_MPGE_getUnitStates pfnGetUnitStates;
};
SGogoEntries g_gogo{};

// The block being encoded; set by EncodeBlock just before MPGE_processFrame, read by the input
// function during it (same thread).
const uint8_t* g_pEncInput = nullptr;
uint32_t g_nEncInputLen = 0;  // bytes

template <typename T>
void Resolve(T& pfn, const char* szName) {
    pfn = reinterpret_cast<T>(GetLibraryProc(g_hGogo, szName));
}

void ResolveEntries() {
    Resolve(g_gogo.pfnInitializeWork, "MPGE_initializeWork");
    Resolve(g_gogo.pfnSetConfigure, "MPGE_setConfigure");
    Resolve(g_gogo.pfnGetConfigure, "MPGE_getConfigure");
    Resolve(g_gogo.pfnDetectConfigure, "MPGE_detectConfigure");
    Resolve(g_gogo.pfnProcessFrame, "MPGE_processFrame");
    Resolve(g_gogo.pfnCloseCoder, "MPGE_closeCoder");
    Resolve(g_gogo.pfnEndCoder, "MPGE_endCoder");
    Resolve(g_gogo.pfnGetVersion, "MPGE_getVersion");
    Resolve(g_gogo.pfnGetUnitStates, "MPGE_getUnitStates");
}

bool AllEntriesPresent() {
    return g_gogo.pfnInitializeWork && g_gogo.pfnSetConfigure && g_gogo.pfnGetConfigure &&
           g_gogo.pfnDetectConfigure && g_gogo.pfnProcessFrame && g_gogo.pfnCloseCoder &&
           g_gogo.pfnEndCoder && g_gogo.pfnGetVersion && g_gogo.pfnGetUnitStates;
}

void UnloadGogo() {
    FreeProgramLibrary(g_hGogo);
    g_hGogo = nullptr;
    g_gogo = SGogoEntries{};
}

// The registry fallback: the value must be a plain string that fits the lookup's buffer.
void* LoadFromRegistry() {
    SRegValue value;
    if (!RegQueryValue(GOGO_REG_KEY, GOGO_REG_VALUE, value, GOGO_REG_BUFFER) ||
        value.eType != ERegType::String) {
        return nullptr;
    }
    return LoadProgramLibrary(value.szData.c_str());
}

}  // namespace

CMp3Enc::CMp3Enc(const char* szLibraryName) : m_szLibraryName(szLibraryName) {
    m_bLoaded = Load() == 0;
}

CMp3Enc::~CMp3Enc() {
    if (!m_bLoaded) {
        return;
    }
    if (m_bOpen) {
        Close();
    }
    if (g_gogo.pfnEndCoder() == 0) {
        UnloadGogo();
    }
    m_bLoaded = false;
}

int CMp3Enc::Load() {
    if (g_hGogo == nullptr) {
        g_hGogo = LoadProgramLibrary(m_szLibraryName);
        if (g_hGogo == nullptr) {
            g_hGogo = LoadFromRegistry();
        }
        if (g_hGogo == nullptr) {
            return -1;
        }
        ResolveEntries();
    }
    if (!AllEntriesPresent()) {
        UnloadGogo();
        return -1;
    }
    const int nResult = g_gogo.pfnInitializeWork();
    if (nResult != 0) {
        // An unusable library is not kept loaded: nothing would ever end or unload it.
        UnloadGogo();
    }
    return nResult;
}

int CMp3Enc::Open(MpgeOutputFunction pfnOutput, int nKbps) {
    if (!m_bLoaded) {
        return -1;
    }
    if (m_bOpen) {
        Close();
    }
    const MpgeInputRecord input{Mp3InputCallback, STREAM_LENGTH_UNKNOWN, 16, INPUT_RATE, 2};
    g_gogo.pfnSetConfigure(MPGE_ITEM_INPUT, MPGE_VIA_USER_FUNCTION, &input);
    g_gogo.pfnSetConfigure(MPGE_ITEM_OUTPUT, MPGE_VIA_USER_FUNCTION,
                           reinterpret_cast<const void*>(pfnOutput));
    g_gogo.pfnSetConfigure(MPGE_ITEM_BITRATE, static_cast<uint32_t>(nKbps), nullptr);
    g_gogo.pfnSetConfigure(MPGE_ITEM_HINT, 0, nullptr);
    const int nResult = g_gogo.pfnDetectConfigure();
    if (nResult != 0) {
        return nResult;
    }
    m_bOpen = true;
    return 0;
}

int CMp3Enc::EncodeBlock(const void* pPcm, int nBytes) {
    if (!m_bLoaded || !m_bOpen) {
        return -1;
    }
    g_pEncInput = static_cast<const uint8_t*>(pPcm);
    g_nEncInputLen = pPcm != nullptr && nBytes > 0 ? static_cast<uint32_t>(nBytes) : 0;
    const int nResult = g_gogo.pfnProcessFrame();
    g_pEncInput = nullptr;  // the block belongs to the caller again
    g_nEncInputLen = 0;
    return nResult;
}

int CMp3Enc::Close() {
    if (!m_bLoaded) {
        return -1;
    }
    if (m_bOpen) {
        g_gogo.pfnCloseCoder();
        m_bOpen = false;
    }
    return 0;
}

// Every request of one frame call is served from the start of the same block: one block holds
// exactly one frame's input, so the library asks once.
int Mp3InputCallback(void* pBuffer, uint32_t nLength) {
    if (pBuffer == nullptr) {
        return 0;
    }
    const uint32_t n = std::min(nLength, g_nEncInputLen);
    if (n > 0) {
        std::memcpy(pBuffer, g_pEncInput, n);
    }
    if (nLength > n) {
        std::memset(static_cast<uint8_t*>(pBuffer) + n, 0, nLength - n);
    }
    return 0;
}
