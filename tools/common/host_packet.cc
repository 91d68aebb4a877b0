/*
 * Puts the header in front of outgoing payloads and classifies received buffers by their length
 * field. buildPacket checks the size limit, then calls writePacketHeader, which checks nothing
 * itself. readPacketHeader fills *header only when it returns kPacket.
 */
#include "tools/common/host_packet.h"

#include <algorithm>

#include "tools/common/byte_order.h"

namespace zv::tools {

bool buildPacket(uint8_t kind, const uint8_t* payload, size_t payloadLength, bool compressible,
                 std::vector<uint8_t>* packet) {
    const size_t limit = compressible ? kCompressiblePacketLimit : kMaxPacketLength;
    // The subtraction is on the constant side, so a huge payloadLength cannot wrap past the test.
    // A compressible payload may have up to 6144 - 6 = 6138 bytes.
    if (payloadLength > limit - kPacketHeaderLength) {
        return false;
    }
    const size_t length = kPacketHeaderLength + payloadLength;
    packet->resize(length);
    writePacketHeader(packet->data(), length, kind, compressible);
    if (payloadLength > 0) {
        std::copy(payload, payload + payloadLength, packet->begin() + kPacketHeaderLength);
    }
    return true;
}

void writePacketHeader(uint8_t* at, size_t length, uint8_t kind, bool compressible) {
    putU16(at, static_cast<uint16_t>(length));
    at[2] = kind;
    at[3] = 0;
    at[4] = 0;
    at[kCompressMarkOffset] = compressible ? kCompressMark : 0;
}

PacketRead readPacketHeader(const uint8_t* buffer, size_t capacity, PacketHeader* header) {
    if (capacity < 2) {
        return PacketRead::kMalformed;
    }
    const uint16_t length = getU16(buffer);
    if (length == 0) {
        return PacketRead::kKeepAlive;
    }
    // Together the bounds keep buffer[5] within capacity and let a caller subtract 6 from the
    // length without wrapping.
    if (length < kPacketHeaderLength || length > capacity) {
        return PacketRead::kMalformed;
    }
    header->length = length;
    header->kind = buffer[2];
    header->compressible = buffer[kCompressMarkOffset] == kCompressMark;
    return PacketRead::kPacket;
}

}  // namespace zv::tools
