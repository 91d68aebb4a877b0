// Little-endian readers and writers for the buffer header and the socket
// frames. Every wire number of the library goes through these; no struct is
// ever laid over a buffer.
#pragma once

#include <cstdint>

namespace zv::messaging {

inline uint16_t readU16Le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}

inline uint32_t readU32Le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t readU64Le(const uint8_t* p) {
    return static_cast<uint64_t>(readU32Le(p)) | (static_cast<uint64_t>(readU32Le(p + 4)) << 32);
}

inline void writeU16Le(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void writeU32Le(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void writeU64Le(uint8_t* p, uint64_t value) {
    writeU32Le(p, static_cast<uint32_t>(value));
    writeU32Le(p + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace zv::messaging
