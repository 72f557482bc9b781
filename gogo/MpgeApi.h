#pragma once
// The MP3 encoder library's interface: nine MPGE_ entry points with C linkage, one encoder per
// process. The program loads the library at run time and resolves the entry points by name, so
// this header only fixes their types, the configuration items and the result codes.
//
// Use: MPGE_initializeWork; MPGE_setConfigure for the input and output user functions and the
// bit rate; MPGE_detectConfigure; then MPGE_processFrame once per frame of input, which pulls
// one frame of PCM through the input function and pushes the encoded bytes through the output
// function before it returns; MPGE_closeCoder; MPGE_endCoder before the library is unloaded.
//
// Thread rules: the library keeps one encoder per process and takes no lock. Its caller
// serialises every call (the user functions run on the thread calling MPGE_processFrame).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results: 0 is success, anything else a failure.
enum {
    MPGE_OK = 0,
    MPGE_ERR_STATE = 1,      // called out of order (not initialised, not configured)
    MPGE_ERR_ITEM = 2,       // unknown configuration item
    MPGE_ERR_PARAM = 3,      // a value the encoder cannot use
    MPGE_ERR_ENCODER = 4,    // the encoder engine failed
    MPGE_ERR_INPUT = 5,      // the input user function reported the end of its data
    MPGE_ERR_OUTPUT = 6,     // the output user function reported a failure
    MPGE_ERR_NO_MEMORY = 7,  // buffers could not be allocated
};

// Configuration items for MPGE_setConfigure and MPGE_getConfigure.
enum {
    MPGE_ITEM_INPUT = 1,    // value MPGE_VIA_USER_FUNCTION, data = const MpgeInputRecord*
    MPGE_ITEM_OUTPUT = 2,   // value MPGE_VIA_USER_FUNCTION, data = the MpgeOutputFunction
    MPGE_ITEM_BITRATE = 4,  // value = kbit/s of the constant bit rate, data unused
    MPGE_ITEM_HINT = 9,     // accepted for compatibility; has no effect
};

// How input and output are exchanged: through the caller's user functions.
enum { MPGE_VIA_USER_FUNCTION = 2 };

// The input user function fills nLength bytes at pBuffer and returns 0; non-zero means that no
// more input exists. The output user function takes nLength encoded bytes (any split of the
// stream, valid only during the call) and returns 0.
typedef int (*MpgeInputFunction)(void* pBuffer, uint32_t nLength);
typedef int (*MpgeOutputFunction)(const void* pData, uint32_t nLength);

// Input description for MPGE_ITEM_INPUT; the library copies what it needs during the call.
typedef struct MpgeInputRecord {
    MpgeInputFunction pfnInput;
    uint32_t nStreamLength;      // bytes; 0xFFFFFFFF when unknown (a live stream)
    uint32_t nBitsPerSample;     // 16
    uint32_t nSamplesPerSecond;  // 32000, 44100 or 48000
    uint32_t nChannels;          // 1 or 2, interleaved when 2
} MpgeInputRecord;

// Entry point types, in the order the program resolves them.
typedef int (*PFN_MPGE_initializeWork)(void);
typedef int (*PFN_MPGE_setConfigure)(uint32_t nItem, uint32_t nValue, const void* pData);
typedef int (*PFN_MPGE_getConfigure)(uint32_t nItem, void* pOut);
typedef int (*PFN_MPGE_detectConfigure)(void);
typedef int (*PFN_MPGE_processFrame)(void);
typedef int (*PFN_MPGE_closeCoder)(void);
typedef int (*PFN_MPGE_endCoder)(void);
typedef int (*PFN_MPGE_getVersion)(uint32_t* pnVersion, char* szText, uint32_t nTextSize);
typedef int (*PFN_MPGE_getUnitStates)(uint32_t* pnUnits);

// Prepares the library's one encoder; 0 when the library is usable.
int MPGE_initializeWork(void);
// Sets one configuration item; takes effect at MPGE_detectConfigure.
int MPGE_setConfigure(uint32_t nItem, uint32_t nValue, const void* pData);
// Reads one item: MPGE_ITEM_BITRATE into a uint32_t.
int MPGE_getConfigure(uint32_t nItem, void* pOut);
// Checks the configuration and opens the encoder; 0 when accepted.
int MPGE_detectConfigure(void);
// Encodes one frame (1152 sample frames) pulled through the input function.
int MPGE_processFrame(void);
// Closes the encoder; the configuration stays for another MPGE_detectConfigure. Bytes the
// encoder still holds are dropped: a live stream has no use for a padded tail.
int MPGE_closeCoder(void);
// Releases everything; 0 when the library may be unloaded.
int MPGE_endCoder(void);
// The version as 0xMMmm and a NUL-terminated text of at most nTextSize bytes.
int MPGE_getVersion(uint32_t* pnVersion, char* szText, uint32_t nTextSize);
// Bit flags of special processor units in use; always 0 here.
int MPGE_getUnitStates(uint32_t* pnUnits);

#ifdef __cplusplus
}
#endif
