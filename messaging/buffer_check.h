// Validation of a buffer against its own length fields.
//
// Every buffer the library sends or receives passes through checkBuffer before
// anything else reads it, so that no reader downstream (the node callback, the
// IPC layer's parsers) can be led past the end of the buffer. The checks:
//   - at least the 32 header bytes; totalLength equals the bytes at hand and is
//     within kMaxBufferLength; headerLength is 32;
//   - each name lies inside the buffer, after the header, has a length of at
//     least 1 and is NUL-terminated exactly at its stated length (no earlier
//     NUL), so the text a parser reads is the text that was checked;
//   - with items: the length table and the item data lie inside the buffer and
//     the item lengths, summed without overflow, fit behind itemDataOffset.
//     Without items the two table offsets are not used (an echo reply carries
//     0 in both).
// The kind is not judged here: carrying a buffer of any kind is the library's
// job, deciding what to do with it the receiver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zv::messaging {

enum class BufferFault {
    kNone = 0,
    kTooShort,           // fewer than 32 bytes
    kLengthMismatch,     // totalLength differs from the bytes at hand
    kTooLarge,           // totalLength above kMaxBufferLength
    kBadHeaderLength,    // headerLength is not 32
    kSenderNameOutside,  // sender name offset/length outside the buffer
    kSenderNameUnterminated,
    kAddresseeNameOutside,
    kAddresseeNameUnterminated,
    kLengthTableOutside,
    kItemDataOutside,  // item lengths do not fit behind itemDataOffset
};

// What checkBuffer found in a well-formed buffer. The views point into the
// checked buffer and hold the names without their NUL.
struct BufferNames {
    std::string_view sender;
    std::string_view addressee;
};

// Checks the size bytes at data (see above). On kNone, *names (when not null)
// receives the two names. Reads nothing outside [data, data + size).
BufferFault checkBuffer(const uint8_t* data, size_t size, BufferNames* names);

// The same checks for a buffer of `size` bytes of which only the first
// `headLength` are at hand: the header, both names and the length table must
// lie inside them (else the fault of the field that reaches beyond, as if
// the buffer ended there), the item data may lie beyond. Reads nothing
// outside [head, head + headLength). checkBufferHead(d, n, n, names) equals
// checkBuffer(d, n, names).
BufferFault checkBufferHead(const uint8_t* head, size_t headLength, size_t size,
                            BufferNames* names);

}  // namespace zv::messaging
