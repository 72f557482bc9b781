#pragma once
// Short-time objective intelligibility (Taal, Hendriks, Heusdens, Jensen, 2011): the mean
// correlation of one-third-octave band envelopes of clean and processed speech over 384 ms
// segments, after dropping the frames where the clean speech is silent. 0..1, higher is better.
// Both signals at nRate Hz, time-aligned; they are brought to 10 kHz here.

#include <vector>

double Stoi(const std::vector<float>& afClean, const std::vector<float>& afTest, int nRate);
