#pragma once
// The sound devices chosen in the connection dialog, saved by name (CaptureDevice,
// PlaybackDevice; empty or missing: the system default). The waveform-audio layer opens them
// (WaveDeviceChoice.h) and falls back to the default, with one notice, when one is gone.
//
// Thread rules: GUI thread only.

#include <string>
#include <vector>

#include "CIniFile.h"

inline constexpr const char* KEY_CAPTURE_DEVICE = "CaptureDevice";
inline constexpr const char* KEY_PLAYBACK_DEVICE = "PlaybackDevice";

// Hands the saved choice to the waveform-audio layer.
void ApplySavedDevices();
// The same before any global object exists (the playback device opens during static
// construction), from talvane.ini in the working directory through a settings store of its own.
void ApplySavedDevicesEarly();
// Saves and applies a choice; names in UTF-8 as the backend lists them, empty for the default.
void SaveDevices(const std::string& szCapture, const std::string& szPlayback);
// The same in two steps, for a caller that saves them with other settings in one write.
std::vector<CIniFile::SText> DeviceSettingTexts(const std::string& szCapture,
                                                const std::string& szPlayback);
void ApplyDevices(const std::string& szCapture, const std::string& szPlayback);
