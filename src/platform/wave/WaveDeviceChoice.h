#pragma once
// The sound devices the user chose (CaptureDevice, PlaybackDevice in the settings), by name as
// the backend lists them; an empty name is the system default. WaveOpen opens the chosen device;
// when it is gone (unplugged, renamed) the default opens instead, with one log line and one
// desktop notice per choice.
//
// Thread rules: any thread; the choice is guarded by a lock held only while copying it.

#include <string>
#include <vector>

#include "WaveAudio.h"

void SetWaveDeviceChoice(EWaveDir eDir, const std::string& szName);
std::string WaveDeviceChoice(EWaveDir eDir);
// Shows the notices of devices found gone while there was no window yet (at start-up).
void NoticeMissingWaveDevices();

// The backend's device names of that direction (not the default itself, which has no name).
int WaveListDevices(IWaveBackend& backend, EWaveDir eDir, std::vector<std::string>& aNames);
// The same with the descriptions people see.
int WaveListDeviceEntries(IWaveBackend& backend, EWaveDir eDir,
                          std::vector<SWaveDeviceEntry>& aEntries);

// Opens the chosen device, or the default when none is chosen or the chosen one is gone.
int OpenChosenWaveDevice(IWaveBackend& backend, EWaveDir eDir, const SWaveFormat& wfx,
                         CMessageQueue* pQueue, IWaveDevice** ppDevice);
