/*
 * Inline helpers that store and load 32- and 64-bit integers least significant byte first,
 * whatever the host's byte order.
 */
#pragma once
// Little-endian integers in byte buffers, as the sealed datagrams carry their counters.

#include <cstdint>

inline void StoreLe32(uint8_t* p, uint32_t n) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(n >> (8 * i));
    }
}

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void StoreLe64(uint8_t* p, uint64_t n) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(n >> (8 * i));
    }
}

inline uint64_t LoadLe64(const uint8_t* p) {
    uint64_t n = 0;
    // Walks from the highest byte down, so each shift moves the bytes already read up by 8 bits;
    // bytes 01 00 00 00 00 00 00 00 give 1.
    for (int i = 7; i >= 0; --i) {
        n = (n << 8) | p[i];
    }
    return n;
}
