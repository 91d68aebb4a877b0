// What zvcat's two ends send each other, on top of the host packet
// convention (tools/common/host_packet.h).
//
// Each side's first packet is a hello naming "zvcat", version 1 (the calling
// side first; the answering side answers once it has the caller's). Then:
//
//   kind  name     payload                       meaning
//   16    DATA     the bytes                     the next part of the sender's input
//   17    FIN      u64: bytes of DATA sent       the sender's input has ended
//   18    FIN_ACK  u64: bytes of DATA received   the partner's FIN was taken, all of it
//
// Numbers are little-endian. A side is done when it has sent its FIN, taken
// the partner's FIN (its count matching what arrived) and the partner's
// FIN_ACK (its count matching what was sent), and has handed its own FIN_ACK
// to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::zvcat {

inline constexpr char kProtocolName[] = "zvcat";
inline constexpr uint8_t kProtocolVersion = 1;

enum Kind : uint8_t {
    kKindData = 16,
    kKindFin = 17,
    kKindFinAck = 18,
};

// A FIN or FIN_ACK packet carrying count.
std::vector<uint8_t> buildCountPacket(uint8_t kind, uint64_t count);

// The count of a FIN or FIN_ACK payload; false when it is not 8 bytes.
bool readCount(const uint8_t* payload, size_t length, uint64_t* count);

}  // namespace zv::zvcat
