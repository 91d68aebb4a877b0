/*
 * Packs and unpacks the eight-byte count that closes each direction of a transfer; the session
 * compares it with its own tally.
 */
#include "tools/zvcat/zvcat_protocol.h"

#include "tools/common/byte_order.h"
#include "tools/common/host_packet.h"

namespace zv::zvcat {

std::vector<uint8_t> buildCountPacket(uint8_t kind, uint64_t count) {
    uint8_t payload[8];
    tools::putU64(payload, count);
    std::vector<uint8_t> packet;
    tools::buildPacket(kind, payload, sizeof payload, false, &packet);
    return packet;
}

bool readCount(const uint8_t* payload, size_t length, uint64_t* count) {
    // A longer payload fails too, and *count stays untouched.
    if (length != 8) {
        return false;
    }
    *count = tools::getU64(payload);
    return true;
}

}  // namespace zv::zvcat
