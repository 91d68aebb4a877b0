// The compression step of ZVSend: decides whether a packet travels as a
// CompressedPacket and, if so, builds that form in the state's one
// compressedPacket area with the state's encoder.
//
// The encoder's dictionary carries over from packet to packet and must stay
// in step with the partner's decoder, so a packet is given to the encoder only
// when its code stream is certain to fit the area (decided from a bound on the
// code length before encoding). Every other packet goes plain and leaves the
// encoder untouched.
#pragma once

#include <cstdint>

#include "compression/lzw_codec.h"
#include "platform/thread_annotations.h"
#include "transport/transport_state.h"

namespace zv::transport {

// Room for the code stream behind the 8-byte header in compressedPacket.
inline constexpr uint32_t COMPRESSED_CODE_ROOM =
    static_cast<uint32_t>(COMPRESSED_PACKET_SIZE) - compression::COMPRESSED_PACKET_HEADER;

// The byte at offset 5 that marks a packet worth compressing ("$").
inline constexpr uint8_t COMPRESSIBLE_MARK = 0x24;
inline constexpr uint32_t COMPRESSIBLE_MIN_LENGTH = 6;

// The item to send for a packet: the packet itself, or compressedPacket.
struct PacketItem {
    const uint8_t* data;
    uint32_t length;
    bool compressed;
};

// A packet of the kind that is compressed once compression is on: at least 6
// bytes, its first two bytes read as a little-endian u16 at least 6, and its
// byte 5 "$". packet must hold length bytes.
bool packetIsCompressible(const uint8_t* packet, uint32_t length);

// True when any packet of `length` bytes, in any encoder state, encodes into
// COMPRESSED_CODE_ROOM bytes (every packet of up to 6522 bytes).
bool compressedFormAlwaysFits(uint32_t length);

// Yields the item for the packet: its CompressedPacket form in
// state.compressedPacket (marker, length, code stream) when compression is on,
// the packet is compressible and its form always fits; otherwise the packet
// itself. An encoder that fails (its tables cannot be allocated: nothing has
// changed then) also yields the packet itself. The returned data stays valid
// until the next call or the end of the caller's ZVSend.
// REQUIRES: state.sendLock held (encoder), and the caller holds
// sendCallMutex for as long as it uses compressedPacket.
PacketItem compressPacket(TransportState& state, const uint8_t* packet, uint32_t length)
    ZV_REQUIRES(state.sendLock);

}  // namespace zv::transport
