#include "DeviceSettings.h"

#include "AppGlobals.h"
#include "Cp932.h"
#include "WaveDeviceChoice.h"

namespace {

constexpr size_t DEVICE_NAME_BYTES = 255;

std::string ReadDevice(const char* pszKey) {
    char szName[DEVICE_NAME_BYTES + 1];
    g_IniFile.ReadString(pszKey, szName, sizeof szName);
    return Cp932ToUtf8(szName);
}

}  // namespace

void ApplySavedDevices() {
    SetWaveDeviceChoice(EWaveDir::In, ReadDevice(KEY_CAPTURE_DEVICE));
    SetWaveDeviceChoice(EWaveDir::Out, ReadDevice(KEY_PLAYBACK_DEVICE));
}

void SaveDevices(const std::string& szCapture, const std::string& szPlayback) {
    g_IniFile.WriteString(KEY_CAPTURE_DEVICE, Utf8ToCp932(szCapture).c_str());
    g_IniFile.WriteString(KEY_PLAYBACK_DEVICE, Utf8ToCp932(szPlayback).c_str());
    SetWaveDeviceChoice(EWaveDir::In, szCapture);
    SetWaveDeviceChoice(EWaveDir::Out, szPlayback);
}
