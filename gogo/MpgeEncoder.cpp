// The MPGE_ entry points over LAME. One encoder per process, driven by one caller at a time.
//
// The stream is meant for a lossy network: constant bit rate, no VBR/Xing tag frame (LAME would
// start with a placeholder frame that decodes to silence), and no bit reservoir, so that a frame
// never borrows bits from earlier frames and one lost datagram damages one frame only.

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MpgeApi.h"

// Default visibility keeps the entry points findable by name when the library is loaded at run
// time, even if the rest of the build hides its symbols.
#define MPGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int FRAME_SAMPLES = 1152;  // sample frames per MPEG-1 Layer III frame
// Reported by MPGE_getVersion in the 0xMMmm form, so this reads as 1.0.
constexpr uint32_t VERSION = 0x0100;

// Configuration fields survive MPGE_closeCoder so another MPGE_detectConfigure can reopen. The
// LAME handle and both buffers exist only between a successful detect and the next close. nKbps
// starts at 112 when no bit rate is ever set.
struct SEncoderState {
    bool bInitialised = false;
    MpgeInputRecord input{};
    bool bHaveInput = false;
    MpgeOutputFunction pfnOutput = nullptr;
    uint32_t nKbps = 112;

    // This is the only test MPGE_processFrame makes before it encodes.
    lame_global_flags* pLame = nullptr;  // non-null while configured
    std::unique_ptr<int16_t[]> anPcm;    // one frame of interleaved input
    std::unique_ptr<unsigned char[]> abMp3;
    int nMp3Size = 0;  // bytes
};

SEncoderState g_state;

// Handed to LAME as its error, debug and message printer so that the library writes nothing to the
// console.
void Quiet(const char*, va_list) {}

// These are the MPEG-1 Layer III constant rates. A value of 112 passes, while 100 fails and makes
// MPGE_detectConfigure return MPGE_ERR_PARAM.
bool IsLayer3Bitrate(uint32_t nKbps) {
    static const uint32_t anRates[] = {32,  40,  48,  56,  64,  80,  96,
                                       112, 128, 160, 192, 224, 256, 320};
    return std::find(std::begin(anRates), std::end(anRates), nKbps) != std::end(anRates);
}

bool IsUsableInput(const MpgeInputRecord& rec) {
    const bool bRate = rec.nSamplesPerSecond == 32000 || rec.nSamplesPerSecond == 44100 ||
                       rec.nSamplesPerSecond == 48000;
    return rec.pfnInput != nullptr && rec.nBitsPerSample == 16 && bRate &&
           (rec.nChannels == 1 || rec.nChannels == 2);
}

// Can be called any number of times. It frees the engine and buffers but leaves input, output and
// bit rate as they were.
void CloseEncoder() {
    if (g_state.pLame != nullptr) {
        lame_close(g_state.pLame);
        g_state.pLame = nullptr;
    }
    g_state.anPcm.reset();
    g_state.abMp3.reset();
    g_state.nMp3Size = 0;
}

// The output rate is set equal to the input rate so LAME does not resample. On any failure the
// half-built handle is closed and null is returned.
lame_global_flags* CreateLame(const MpgeInputRecord& rec, uint32_t nKbps) {
    lame_global_flags* pLame = lame_init();
    if (pLame == nullptr) {
        return nullptr;
    }
    lame_set_errorf(pLame, Quiet);
    lame_set_debugf(pLame, Quiet);
    lame_set_msgf(pLame, Quiet);
    lame_set_in_samplerate(pLame, static_cast<int>(rec.nSamplesPerSecond));
    lame_set_out_samplerate(pLame, static_cast<int>(rec.nSamplesPerSecond));
    lame_set_num_channels(pLame, static_cast<int>(rec.nChannels));
    lame_set_mode(pLame, rec.nChannels == 2 ? JOINT_STEREO : MONO);
    lame_set_VBR(pLame, vbr_off);
    lame_set_brate(pLame, static_cast<int>(nKbps));
    lame_set_bWriteVbrTag(pLame, 0);
    lame_set_disable_reservoir(pLame, 1);
    lame_set_quality(pLame, 5);
    if (lame_init_params(pLame) < 0) {
        lame_close(pLame);
        return nullptr;
    }
    return pLame;
}

}  // namespace

// Any open encoder is closed before the reset, so a second initialisation also discards the
// earlier input, output and bit rate.
MPGE_EXPORT int MPGE_initializeWork(void) {
    CloseEncoder();
    g_state = SEncoderState{};
    g_state.bInitialised = true;
    return MPGE_OK;
}

// Values are only stored here. They are checked later at MPGE_detectConfigure, so an unusable bit
// rate is still accepted at this point.
MPGE_EXPORT int MPGE_setConfigure(uint32_t nItem, uint32_t nValue, const void* pData) {
    if (!g_state.bInitialised) {
        return MPGE_ERR_STATE;
    }
    switch (nItem) {
        case MPGE_ITEM_INPUT:
            if (nValue != MPGE_VIA_USER_FUNCTION || pData == nullptr) {
                return MPGE_ERR_PARAM;
            }
            // The record is copied, so the caller's record need not outlive this call.
            std::memcpy(&g_state.input, pData, sizeof g_state.input);
            g_state.bHaveInput = true;
            return MPGE_OK;
        case MPGE_ITEM_OUTPUT:
            if (nValue != MPGE_VIA_USER_FUNCTION || pData == nullptr) {
                return MPGE_ERR_PARAM;
            }
            // The output function arrives disguised as the data pointer.
            g_state.pfnOutput = reinterpret_cast<MpgeOutputFunction>(const_cast<void*>(pData));
            return MPGE_OK;
        case MPGE_ITEM_BITRATE:
            g_state.nKbps = nValue;
            return MPGE_OK;
        case MPGE_ITEM_HINT:
            return MPGE_OK;
        default:
            return MPGE_ERR_ITEM;
    }
}

MPGE_EXPORT int MPGE_getConfigure(uint32_t nItem, void* pOut) {
    if (!g_state.bInitialised) {
        return MPGE_ERR_STATE;
    }
    // Only the bit rate can be read. Any other item, or a null pOut, gives MPGE_ERR_ITEM.
    if (nItem != MPGE_ITEM_BITRATE || pOut == nullptr) {
        return MPGE_ERR_ITEM;
    }
    std::memcpy(pOut, &g_state.nKbps, sizeof g_state.nKbps);
    return MPGE_OK;
}

MPGE_EXPORT int MPGE_detectConfigure(void) {
    if (!g_state.bInitialised || !g_state.bHaveInput || g_state.pfnOutput == nullptr) {
        return MPGE_ERR_STATE;
    }
    if (!IsUsableInput(g_state.input) || !IsLayer3Bitrate(g_state.nKbps)) {
        return MPGE_ERR_PARAM;
    }
    // The old encoder is closed first, so detecting again after a bit-rate change reopens with the
    // new rate.
    CloseEncoder();
    g_state.pLame = CreateLame(g_state.input, g_state.nKbps);
    if (g_state.pLame == nullptr) {
        return MPGE_ERR_ENCODER;
    }
    // LAME's own bound for one call's output: 1.25 × samples + 7200 bytes.
    g_state.nMp3Size = FRAME_SAMPLES * 5 / 4 + 7200;
    // With stereo this is 1152 × 2 = 2304 samples. The MP3 buffer is 1152 × 5 / 4 + 7200 = 8640
    // bytes.
    g_state.anPcm.reset(new (std::nothrow) int16_t[FRAME_SAMPLES * g_state.input.nChannels]);
    g_state.abMp3.reset(new (std::nothrow) unsigned char[g_state.nMp3Size]);
    if (!g_state.anPcm || !g_state.abMp3) {
        // This also closes the new LAME handle, leaving the state unconfigured.
        CloseEncoder();
        return MPGE_ERR_NO_MEMORY;
    }
    return MPGE_OK;
}

MPGE_EXPORT int MPGE_processFrame(void) {
    if (g_state.pLame == nullptr) {
        return MPGE_ERR_STATE;
    }
    int16_t* pPcm = g_state.anPcm.get();
    const uint32_t nChannels = g_state.input.nChannels;
    // For stereo the input function is asked for 1152 × 2 × 2 = 4608 bytes. It runs on the
    // caller's thread and blocks this call.
    const uint32_t nBytes = FRAME_SAMPLES * nChannels * sizeof(int16_t);
    if (g_state.input.pfnInput(pPcm, nBytes) != 0) {
        return MPGE_ERR_INPUT;
    }
    const int n = nChannels == 2
                      ? lame_encode_buffer_interleaved(g_state.pLame, pPcm, FRAME_SAMPLES,
                                                       g_state.abMp3.get(), g_state.nMp3Size)
                      : lame_encode_buffer(g_state.pLame, pPcm, pPcm, FRAME_SAMPLES,
                                           g_state.abMp3.get(), g_state.nMp3Size);
    if (n < 0) {
        return MPGE_ERR_ENCODER;
    }
    // LAME may hold samples back and return 0 bytes. In that case the output function is not
    // called for this frame.
    if (n > 0 && g_state.pfnOutput(g_state.abMp3.get(), static_cast<uint32_t>(n)) != 0) {
        return MPGE_ERR_OUTPUT;
    }
    return MPGE_OK;
}

MPGE_EXPORT int MPGE_closeCoder(void) {
    CloseEncoder();
    return MPGE_OK;
}

MPGE_EXPORT int MPGE_endCoder(void) {
    CloseEncoder();
    // After the reset bInitialised is false again. Configuration calls return MPGE_ERR_STATE until
    // the next MPGE_initializeWork.
    g_state = SEncoderState{};
    return MPGE_OK;
}

// Needs no initialisation. snprintf truncates the text to nTextSize bytes, including its NUL.
MPGE_EXPORT int MPGE_getVersion(uint32_t* pnVersion, char* szText, uint32_t nTextSize) {
    if (pnVersion != nullptr) {
        *pnVersion = VERSION;
    }
    if (szText != nullptr && nTextSize > 0) {
        std::snprintf(szText, nTextSize, "MPGE over LAME %s", get_lame_version());
    }
    return MPGE_OK;
}

MPGE_EXPORT int MPGE_getUnitStates(uint32_t* pnUnits) {
    if (pnUnits != nullptr) {
        *pnUnits = 0;
    }
    return MPGE_OK;
}
