/*
 * Moves the chosen sound device names between talvane.ini (CP932) and the waveform-audio layer
 * (UTF-8), through the global settings, the global ini store, or a store of its own.
 */
#include "DeviceSettings.h"

#include "AppGlobals.h"
#include "AppStrings.h"
#include "CIniFile.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "Settings.h"
#include "WaveDeviceChoice.h"

namespace {

// ReadDevice's buffer holds this many bytes plus the terminator.
constexpr size_t DEVICE_NAME_BYTES = 255;

std::string ReadDevice(const CIniFile& ini, const char* pszKey) {
    char szName[DEVICE_NAME_BYTES + 1];
    ini.ReadString(pszKey, szName, sizeof szName);
    return Cp932ToUtf8(szName);
}

void ApplyDevicesOf(const CIniFile& ini) {
    SetWaveDeviceChoice(EWaveDir::In, ReadDevice(ini, KEY_CAPTURE_DEVICE));
    SetWaveDeviceChoice(EWaveDir::Out, ReadDevice(ini, KEY_PLAYBACK_DEVICE));
}

}  // namespace

// Takes the names from g_Settings, not from the file, so it assumes the settings were already
// loaded.
void ApplySavedDevices() {
    ApplyDevices(g_Settings.szCaptureDevice, g_Settings.szPlaybackDevice);
    NoticeMissingWaveDevices();  // the playback device opened before the window existed
}

void ApplySavedDevicesEarly() {
    CIniFile ini;
    // A local store is used because the global one may not be built yet at this point; the section
    // name is converted to CP932 to match the file.
    ini.Init(IDS_INI_FILE, Utf8ToCp932(IDS_INI_SECTION).c_str());
    ApplyDevicesOf(ini);
}

std::vector<CIniFile::SText> DeviceSettingTexts(const std::string& szCapture,
                                                const std::string& szPlayback) {
    return {Cp932Text(KEY_CAPTURE_DEVICE, Utf8ToCp932(szCapture)),
            Cp932Text(KEY_PLAYBACK_DEVICE, Utf8ToCp932(szPlayback))};
}

void ApplyDevices(const std::string& szCapture, const std::string& szPlayback) {
    SetWaveDeviceChoice(EWaveDir::In, szCapture);
    SetWaveDeviceChoice(EWaveDir::Out, szPlayback);
}

// g_Settings is updated and the choice is applied even when the write fails; only the log records
// the failure.
void SaveDevices(const std::string& szCapture, const std::string& szPlayback) {
    g_Settings.szCaptureDevice = szCapture;
    g_Settings.szPlaybackDevice = szPlayback;
    if (!g_IniFile.WriteTexts(DeviceSettingTexts(szCapture, szPlayback))) {
        DebugLog("settings: the sound devices were not saved");
    }
    ApplyDevices(szCapture, szPlayback);
}
