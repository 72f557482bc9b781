#pragma once
// One WAV file as a mono track of float samples (channels averaged), for the speech analysis.

#include <string>
#include <vector>

struct SPcmTrack {
    std::vector<float> afSamples;  // mono, full scale = 32768
    int nRate = 0;                 // frames per second
    int nChannels = 0;             // channels in the file
};

// Reads a 16-bit PCM WAV file. False (with a message on stderr) for a missing or malformed file.
bool ReadPcmTrack(const std::string& szPath, SPcmTrack& track);

// Brings a track to nRate by linear interpolation (the same rate returns it unchanged).
std::vector<float> ResampleLinear(const std::vector<float>& af, int nFromRate, int nToRate);
