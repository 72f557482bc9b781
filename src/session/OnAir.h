#pragma once
// ONAIR control: switching sending on opens and starts the capture device in the ADPCM format
// (1 ch, 22050 Hz, 512-byte blocks) or, with the MP3 choice (g_bUseGogo), the MP3 format (2 ch,
// 44100 Hz, 4608-byte blocks); a server refuses while the channel is taken. Switching off stops the
// device. The ONAIR button's check state is set here only, once a switch has succeeded.
//
// Thread rules: ToggleOnAir(false) runs on the GUI thread (button clicks, start-up). StopOnAir may
// be called from any thread: the GUI thread, the socket thread (channel taken) and the capture
// thread (from the send path). A stop that comes in while a switch-on is under way wins: the
// switch-on ends with ONAIR off.

class CSessionContext;

// The ONAIR click (bForceOff false): toggles. With bForceOff it always switches off.
void ToggleOnAir(CSessionContext& ctx, bool bForceOff = false);
// Forced switch-off, any thread.
void StopOnAir(CSessionContext& ctx);
// Opens the session's capture device in the MP3 or ADPCM format; 0 or the device's error code
// (WAVE_ERR_NODEVICE without a capture device).
int OpenVoiceCapture(CSessionContext& ctx, bool bMp3);
// The Opus choice (m_bUseOpus): opens capture at 48 kHz mono in 20 ms blocks where the device
// offers it, else in the ADPCM format, and sets up the Opus encoder for that rate. 0 or the
// device's error code; without a working encoder the plain ADPCM format is opened.
int OpenOpusCapture(CSessionContext& ctx);
// The capture device did not open: logged, and the window is told the error code.
void ShowWaveInError(int nError);
