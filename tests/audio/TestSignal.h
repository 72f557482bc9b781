#pragma once
// 16-bit test samples that never repeat within the tests' lengths, and no two neighbours are
// both zero (so a stereo frame of the signal is never silent).

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<char> Signal(size_t nSamples) {
    std::vector<char> a(nSamples * 2);
    for (size_t i = 0; i < nSamples; ++i) {
        const int16_t n = static_cast<int16_t>(((i * 7919) % 65000) + 100 - 32768);
        std::memcpy(&a[i * 2], &n, 2);
    }
    return a;
}
