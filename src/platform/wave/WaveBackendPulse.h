#pragma once
// The sound server's backend (libpulse), reachable at an address of one's own (tests run a
// server of their own).

#include <memory>
#include <string>

#include "WaveAudio.h"

std::unique_ptr<IWaveBackend> MakePulseWaveBackend(const std::string& szServer);
