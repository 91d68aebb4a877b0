/*
 * Writes and reads the 8-byte header in front of a compressed code stream, one byte at a time, so
 * that the layout does not depend on the host's byte order or alignment.
 */
#include "compression/compressed_packet.h"

namespace zv::compression {
namespace {

void storeLittleEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t loadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void writeCompressedPacketHeader(uint8_t* out, uint32_t packetLength) {
    storeLittleEndian32(out, COMPRESSED_PACKET_MARKER);
    storeLittleEndian32(out + 4, packetLength);
}

bool isCompressedPacket(const uint8_t* item, uint32_t itemLength) {
    // The length is tested first, so the marker is never loaded from an item shorter than the
    // header.
    return itemLength >= COMPRESSED_PACKET_HEADER &&
           loadLittleEndian32(item) == COMPRESSED_PACKET_MARKER;
}

uint32_t compressedPacketLength(const uint8_t* item) {
    return loadLittleEndian32(item + 4);
}

}  // namespace zv::compression
