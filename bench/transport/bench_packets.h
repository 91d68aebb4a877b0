// The packets of the transport benchmarks: u32 little-endian length in bytes
// 0 to 3, byte 5 zero (so no packet qualifies for compression), the rest a
// fixed pattern. A packet says its own length, so an echoing partner can send
// back what it got although ZVReceive does not report lengths. A keep-alive
// (00 00) reads as length 0.
#pragma once

#include <cstdint>
#include <vector>

namespace zv::bench {

inline constexpr uint32_t kMaxBenchPacket = 65536;

inline std::vector<uint8_t> benchPacket(uint32_t length) {
    std::vector<uint8_t> packet(length < 8 ? 8 : length);
    for (size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const uint32_t n = static_cast<uint32_t>(packet.size());
    packet[0] = static_cast<uint8_t>(n);
    packet[1] = static_cast<uint8_t>(n >> 8);
    packet[2] = static_cast<uint8_t>(n >> 16);
    packet[3] = static_cast<uint8_t>(n >> 24);
    packet[5] = 0;
    return packet;
}

inline uint32_t benchPacketLength(const uint8_t* packet) {
    return static_cast<uint32_t>(packet[0]) | (static_cast<uint32_t>(packet[1]) << 8) |
           (static_cast<uint32_t>(packet[2]) << 16) | (static_cast<uint32_t>(packet[3]) << 24);
}

}  // namespace zv::bench
