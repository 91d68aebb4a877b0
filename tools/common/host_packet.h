// The host packet convention shared by our host programs.
//
// Every packet begins with a 6-byte header:
//
//   offset  size  field
//   0       2     total length of the packet, header included (u16, little-endian, 6..65535)
//   2       1     kind (PacketKind below, or a kind of the tool's own, 16 and up)
//   3       2     reserved: 0 when sent, ignored when received
//   5       1     '$' when the library may compress the packet, else 0
//   6       ...   payload (length - 6 bytes)
//
// ZVReceive does not report how long a received packet is, so the length
// travels in the packet. A packet that begins with two zero bytes is the
// library's keep-alive (two zero bytes in all) and is skipped. Since the
// length field of a real packet is at least 6, a packet of ours never begins
// 00 00, and in particular never 00 00 FF FF, the mark of a compressed packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::tools {

inline constexpr size_t kPacketHeaderLength = 6;
inline constexpr size_t kMaxPacketLength = 65535;
inline constexpr size_t kMaxPayloadLength = kMaxPacketLength - kPacketHeaderLength;
inline constexpr size_t kCompressMarkOffset = 5;
inline constexpr uint8_t kCompressMark = '$';
// The library compresses a marked packet only when its code stream is sure
// to fit the library's code area, that is up to about 6.5 KB; a larger
// marked packet travels plain. Marked packets are therefore kept below this.
inline constexpr size_t kCompressiblePacketLimit = 6144;

// Kinds every tool understands. A tool numbers its own kinds from 16.
enum PacketKind : uint8_t {
    kKindHello = 1,  // first packet of each side: protocol name and version (hello.h)
};

struct PacketHeader {
    uint16_t length = 0;  // whole packet, header included
    uint8_t kind = 0;
    bool compressible = false;
};

// Builds a packet of the given kind around payload into *packet (replacing
// its content). False, with *packet untouched, when the packet would exceed
// kMaxPacketLength, or kCompressiblePacketLimit when compressible is set.
bool buildPacket(uint8_t kind, const uint8_t* payload, size_t payloadLength, bool compressible,
                 std::vector<uint8_t>* packet);

// Writes the 6-byte header of a packet of `length` bytes in all (6 to
// kMaxPacketLength; the caller has checked it, and kCompressiblePacketLimit
// when compressible is set) at `at`, for a payload that is already in place
// behind it: a tool that reads its payload straight into the packet builds it
// without a copy.
void writePacketHeader(uint8_t* at, size_t length, uint8_t kind, bool compressible);

enum class PacketRead {
    kPacket,     // *header filled; the payload is bytes 6 to header->length - 1
    kKeepAlive,  // the library's keep-alive: skip it
    kMalformed,  // a length field below 6 or above what was received
};

// Reads the header of a packet that ZVReceive put into buffer, which holds
// `capacity` bytes (at least 2). A length beyond capacity is malformed: it
// cannot be, since ZVReceive refuses a packet larger than the buffer.
PacketRead readPacketHeader(const uint8_t* buffer, size_t capacity, PacketHeader* header);

}  // namespace zv::tools
