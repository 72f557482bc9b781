#pragma once
// The MP3 encoder: a wrapper around the encoder library loaded at run time (libgogo.so, the
// platform's name of "gogo.dll"), driven through its nine MPGE_ entry points.
//
// Load finds the library in the program's own directory, then on the system's library path,
// then at the file named by the per-user registry value "INSTPATH" of "Software\MarineCat\GOGO_DLL"
// (used only when it is a plain string). Open configures 44100 Hz stereo 16-bit input pulled
// through Mp3InputCallback and encoded output pushed through the given output function.
// EncodeBlock encodes one 4608-byte capture buffer (1152 stereo sample frames) per call.
//
// One encoder per process: the library handle, its entry points and the input block are
// module-level, as the library itself keeps one encoder.
//
// Thread rules: construction (Load) and destruction on the main thread; Open on the GUI thread
// before capture starts; EncodeBlock, and the two user functions it triggers, on the capture
// thread only; Close after capture has stopped. Calls are never concurrent.

#include <cstdint>

#include "MpgeApi.h"

// The platform's file name of the encoder library.
inline constexpr const char* GOGO_LIBRARY_NAME = "libgogo.so";

class CMp3Enc {
public:
    static constexpr int INPUT_RATE = 44100;  // Hz, stereo, 16-bit
    static constexpr int DEFAULT_KBPS = 112;  // the bit rate of the program's stream
    static constexpr int BLOCK_BYTES = 4608;  // one capture buffer: 1152 stereo frames

    // Loads the library (see Load). szLibraryName is for tests and tools: a file name looked for
    // as the library's own is, or a path.
    explicit CMp3Enc(const char* szLibraryName = GOGO_LIBRARY_NAME);
    // Closes the encoder if open, ends the library and unloads it when it agrees (0 from
    // MPGE_endCoder).
    ~CMp3Enc();
    CMp3Enc(const CMp3Enc&) = delete;
    CMp3Enc& operator=(const CMp3Enc&) = delete;

    // Finds and loads the library, resolves the nine entry points and runs MPGE_initializeWork.
    // Its result (0 = ready), or -1 when the library or an entry point is missing. A library
    // that fails any step is unloaded again.
    int Load();
    bool IsLoaded() const { return m_bLoaded; }
    bool IsOpen() const { return m_bOpen; }

    // Configures the encoder for nKbps kbit/s with pfnOutput as the output user function.
    // 0 on success, -1 when not loaded, otherwise MPGE_detectConfigure's result.
    int Open(MpgeOutputFunction pfnOutput, int nKbps);
    // Encodes one block of nBytes bytes of 44100 Hz stereo 16-bit PCM, handed to the library by
    // pointer (no copy here). The library reads 4608 bytes; a shorter block is padded with
    // silence, a longer one is cut. -1 when not loaded or not open, otherwise
    // MPGE_processFrame's result.
    int EncodeBlock(const void* pPcm, int nBytes);
    // Closes the encoder if open. -1 when not loaded, otherwise 0.
    int Close();

private:
    const char* m_szLibraryName;
    bool m_bLoaded = false;  // the library is loaded and MPGE_initializeWork succeeded
    bool m_bOpen = false;    // MPGE_detectConfigure succeeded and Close has not run since
};

// The input user function: serves the block being encoded from its start, padded with zeros
// when more is asked than it holds. Always 0.
int Mp3InputCallback(void* pBuffer, uint32_t nLength);
