/*
 * Converts the 32 header bytes to and from a BufferHeader and decides whether a received buffer
 * may be parsed. The checks build on each other: readHeader bounds totalLength by the bytes at
 * hand, and checkLayout then measures names, length table and item data against totalLength alone.
 * Nothing is copied out but numbers; the layout's pointers lead into the caller's buffer, so they
 * last only as long as it does.
 */
#include "ipc/message_buffer.h"

#include <cstring>

namespace zv::ipc {
namespace {

// The NUL-terminated text at offset, when a NUL comes before totalLength.
const char* terminatedTextAt(const uint8_t* buffer, uint32_t totalLength, uint32_t offset) {
    // Must come before the search: with an offset past the end, the unsigned subtraction below
    // would wrap to a huge search length.
    if (offset >= totalLength) {
        return nullptr;
    }
    const void* nul = std::memchr(buffer + offset, 0, totalLength - offset);
    return nul != nullptr ? reinterpret_cast<const char*>(buffer + offset) : nullptr;
}

}  // namespace

void encodeHeader(const BufferHeader& header, uint8_t* buffer) {
    writeU32Le(buffer + field::kTotalLength, header.totalLength);
    writeU16Le(buffer + field::kHeaderLength, header.headerLength);
    writeU16Le(buffer + field::kKind, header.kind);
    writeU16Le(buffer + field::kSenderNameLength, header.senderNameLength);
    writeU16Le(buffer + field::kSenderNameOffset, header.senderNameOffset);
    writeU16Le(buffer + field::kAddresseeNameLength, header.addresseeNameLength);
    writeU16Le(buffer + field::kAddresseeNameOffset, header.addresseeNameOffset);
    writeU16Le(buffer + field::kReserved, header.reserved);
    writeU32Le(buffer + field::kSequenceOrStatus, header.sequenceOrStatus);
    writeU16Le(buffer + field::kItemCount, header.itemCount);
    writeU16Le(buffer + field::kLengthTableOffset, header.lengthTableOffset);
    writeU16Le(buffer + field::kItemDataOffset, header.itemDataOffset);
    writeU32Le(buffer + field::kCorrelationId, header.correlationId);
}

BufferHeader decodeHeader(const uint8_t* buffer) {
    BufferHeader header;
    header.totalLength = readU32Le(buffer + field::kTotalLength);
    header.headerLength = readU16Le(buffer + field::kHeaderLength);
    header.kind = readU16Le(buffer + field::kKind);
    header.senderNameLength = readU16Le(buffer + field::kSenderNameLength);
    header.senderNameOffset = readU16Le(buffer + field::kSenderNameOffset);
    header.addresseeNameLength = readU16Le(buffer + field::kAddresseeNameLength);
    header.addresseeNameOffset = readU16Le(buffer + field::kAddresseeNameOffset);
    header.reserved = readU16Le(buffer + field::kReserved);
    header.sequenceOrStatus = readU32Le(buffer + field::kSequenceOrStatus);
    header.itemCount = readU16Le(buffer + field::kItemCount);
    header.lengthTableOffset = readU16Le(buffer + field::kLengthTableOffset);
    header.itemDataOffset = readU16Le(buffer + field::kItemDataOffset);
    header.correlationId = readU32Le(buffer + field::kCorrelationId);
    return header;
}

bool readHeader(const uint8_t* buffer, size_t available, BufferHeader* header) {
    if (buffer == nullptr || available < kBufferHeaderLength) {
        return false;
    }
    *header = decodeHeader(buffer);
    // A buffer may be longer than it states; bytes after totalLength are ignored. The lower bound
    // keeps the stated length from ending inside the header just decoded.
    return header->totalLength >= kBufferHeaderLength && header->totalLength <= available;
}

bool checkLayout(const uint8_t* buffer, size_t available, BufferLayout* layout) {
    if (!readHeader(buffer, available, &layout->header)) {
        return false;
    }
    const BufferHeader& header = layout->header;
    const uint32_t total = header.totalLength;
    layout->senderName = terminatedTextAt(buffer, total, header.senderNameOffset);
    layout->addresseeName = terminatedTextAt(buffer, total, header.addresseeNameOffset);
    if (layout->senderName == nullptr || layout->addresseeName == nullptr) {
        return false;
    }
    // Cleared before the early return, so a layout used again keeps no pointers from a previous
    // buffer. Without items the two table offsets go unchecked, which lets an echo reply with 0 in
    // both pass.
    layout->lengthTable = nullptr;
    layout->itemData = nullptr;
    if (header.itemCount == 0) {
        return true;
    }
    // 64-bit sums: no count, offset or item length can wrap past totalLength.
    const uint64_t tableEnd =
        uint64_t{header.lengthTableOffset} + uint64_t{4} * uint64_t{header.itemCount};
    // Both tests guard what follows: the first the table reads in the loop, the second the
    // subtraction from total. An itemDataOffset equal to total is fine when all items are empty.
    if (tableEnd > total || header.itemDataOffset > total) {
        return false;
    }
    const uint8_t* table = buffer + header.lengthTableOffset;
    uint64_t dataLength = 0;
    for (uint32_t i = 0; i < header.itemCount; ++i) {
        dataLength += readU32Le(table + 4 * size_t{i});
    }
    // With total 100 and itemDataOffset 62, 38 bytes remain: lengths 10, 20 and 8 fit, 10, 20 and
    // 9 do not. A smaller sum passes too, leaving unused bytes at the end.
    if (dataLength > uint64_t{total} - header.itemDataOffset) {
        return false;
    }
    layout->lengthTable = table;
    layout->itemData = buffer + header.itemDataOffset;
    return true;
}

}  // namespace zv::ipc
