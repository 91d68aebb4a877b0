// The compressed packet item: a u32 little-endian marker 0xFFFF0000, the u32
// little-endian length of the packet before compression, then the packet's
// code stream. The marker alone tells it from a plain packet.
#pragma once

#include <cstdint>

#include "compression/lzw_codec.h"

namespace zv::compression {

// Writes the 8-byte header for a packet of packetLength bytes into
// out[0..7].
void writeCompressedPacketHeader(uint8_t* out, uint32_t packetLength);

// True when the item of itemLength bytes is a compressed packet: at least 8
// bytes that begin with the marker.
bool isCompressedPacket(const uint8_t* item, uint32_t itemLength);

// The packet length held in the header of an item for which
// isCompressedPacket() is true.
uint32_t compressedPacketLength(const uint8_t* item);

}  // namespace zv::compression
