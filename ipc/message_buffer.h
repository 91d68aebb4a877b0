// MessageBuffer: the flat form in which a message travels between two service
// nodes. This file is the one place that knows the layout. Every number is
// little-endian and is written and read with the helpers below, never through
// a struct laid over the bytes.
//
//   offset  width  field
//        0  u32    totalLength          header, both names, length table, item data
//        4  u16    headerLength         always 32
//        6  u16    kind                 MSG_REQUEST .. MSG_ECHO_REPLY
//        8  u16    senderNameLength     first name, NUL included
//       10  u16    senderNameOffset     always 32
//       12  u16    addresseeNameLength  second name, NUL included
//       14  u16    addresseeNameOffset  32 + senderNameLength
//       16  u16    reserved             0
//       18  u32    sequenceOrStatus     sequence (kinds 0, 2) or status (kinds 1, 3); unaligned
//       22  u16    itemCount
//       24  u16    lengthTableOffset    32 + both name lengths
//       26  u16    itemDataOffset       lengthTableOffset + 4 * itemCount
//       28  u32    correlationId
//       32  ...    sender name, addressee name, one u32 length per item, item bytes
//
// The first name is always the node that sends the buffer, the second the node
// it is addressed to. With no items the two table offsets are not used (an echo
// reply built by a node carries 0 in both).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::ipc {

// Message kinds.
inline constexpr uint16_t MSG_REQUEST = 0;
inline constexpr uint16_t MSG_REPLY = 1;
inline constexpr uint16_t MSG_ECHO_REQUEST = 2;
inline constexpr uint16_t MSG_ECHO_REPLY = 3;

inline constexpr uint32_t kBufferHeaderLength = 32;
// The header, both names and the length table must end below this offset
// (all offsets and name lengths are 16-bit); a buffer holds at most
// kMaxItemCount items. Item data may take a buffer beyond 64 KiB.
inline constexpr uint32_t kMaxHeaderAreaEnd = 65536;
inline constexpr uint32_t kMaxItemCount = 65535;

// Offsets of the header fields.
namespace field {
inline constexpr size_t kTotalLength = 0;
inline constexpr size_t kHeaderLength = 4;
inline constexpr size_t kKind = 6;
inline constexpr size_t kSenderNameLength = 8;
inline constexpr size_t kSenderNameOffset = 10;
inline constexpr size_t kAddresseeNameLength = 12;
inline constexpr size_t kAddresseeNameOffset = 14;
inline constexpr size_t kReserved = 16;
inline constexpr size_t kSequenceOrStatus = 18;
inline constexpr size_t kItemCount = 22;
inline constexpr size_t kLengthTableOffset = 24;
inline constexpr size_t kItemDataOffset = 26;
inline constexpr size_t kCorrelationId = 28;
}  // namespace field

inline uint16_t readU16Le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}

inline uint32_t readU32Le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void writeU16Le(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void writeU32Le(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// The 32 header bytes as numbers.
struct BufferHeader {
    uint32_t totalLength = 0;
    uint16_t headerLength = kBufferHeaderLength;
    uint16_t kind = MSG_REQUEST;
    uint16_t senderNameLength = 0;
    uint16_t senderNameOffset = 0;
    uint16_t addresseeNameLength = 0;
    uint16_t addresseeNameOffset = 0;
    uint16_t reserved = 0;
    uint32_t sequenceOrStatus = 0;
    uint16_t itemCount = 0;
    uint16_t lengthTableOffset = 0;
    uint16_t itemDataOffset = 0;
    uint32_t correlationId = 0;
};

// Writes the 32 header bytes at buffer.
void encodeHeader(const BufferHeader& header, uint8_t* buffer);
// Reads the 32 header bytes at buffer. REQUIRES: 32 readable bytes.
BufferHeader decodeHeader(const uint8_t* buffer);

// The length a buffer states for itself: the u32 at offset 0. REQUIRES: 4
// readable bytes. A buffer delivered by the messaging library holds exactly
// that many bytes.
inline uint32_t statedTotalLength(const void* buffer) {
    return readU32Le(static_cast<const uint8_t*>(buffer) + field::kTotalLength);
}

// Reads the header of a buffer of which `available` bytes are readable. False
// when fewer than 32 bytes are available or totalLength is below 32 or above
// `available`; *header is then unspecified.
bool readHeader(const uint8_t* buffer, size_t available, BufferHeader* header);

// What a parser takes out of a buffer that passed checkLayout. The pointers
// point into the checked buffer.
struct BufferLayout {
    BufferHeader header;
    const char* senderName = nullptr;      // NUL-terminated inside the buffer
    const char* addresseeName = nullptr;   // NUL-terminated inside the buffer
    const uint8_t* lengthTable = nullptr;  // itemCount u32 values; null when itemCount is 0
    const uint8_t* itemData = nullptr;     // the items' bytes one after another
};

// Checks a buffer for parsing, reading nothing outside [buffer, buffer +
// available): the header as readHeader; each name offset inside totalLength
// with a NUL before totalLength (names are read as NUL-terminated strings from
// their offsets; the name length fields are not consulted); with items, the
// length table inside totalLength and the item lengths, summed in 64 bits,
// fitting between itemDataOffset and totalLength. False when any check fails.
bool checkLayout(const uint8_t* buffer, size_t available, BufferLayout* layout);

}  // namespace zv::ipc
