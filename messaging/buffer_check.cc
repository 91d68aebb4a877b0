/*
 * Decides whether a received or outgoing buffer is consistent with its own header, reading
 * little-endian fields and returning the first fault met. The whole-buffer check is the head check
 * with every byte at hand. Size and header fields are judged first, then the two names, then the
 * item table and lengths, since each stage relies on bounds the earlier ones proved. It keeps no
 * state and copies no text.
 */
#include "messaging/buffer_check.h"

#include <cstring>

#include "messaging/limits.h"
#include "messaging/little_endian.h"

namespace zv::messaging {
namespace {

// Header field offsets.
constexpr size_t kTotalLength = 0;
constexpr size_t kHeaderLengthField = 4;
constexpr size_t kSenderNameLength = 8;
constexpr size_t kSenderNameOffset = 10;
constexpr size_t kAddresseeNameLength = 12;
constexpr size_t kAddresseeNameOffset = 14;
constexpr size_t kItemCount = 22;
constexpr size_t kLengthTableOffset = 24;
constexpr size_t kItemDataOffset = 26;

enum class NameCheck { kOk, kOutside, kUnterminated };

// A name of `length` bytes at `offset`, its last byte the only NUL.
NameCheck checkName(const uint8_t* data, size_t size, size_t offset, size_t length,
                    std::string_view* name) {
    // Testing offset > size first keeps size - offset from wrapping. With size 40 and offset 36, a
    // length of 5 exceeds the 4 bytes left. Refusing length 0 also protects text[length - 1]
    // below.
    if (length == 0 || offset < kHeaderLength || offset > size || length > size - offset) {
        return NameCheck::kOutside;
    }
    const uint8_t* text = data + offset;
    // A length of 1 holding just the NUL passes and yields an empty name.
    if (text[length - 1] != 0 || std::memchr(text, 0, length - 1) != nullptr) {
        return NameCheck::kUnterminated;
    }
    *name = std::string_view(reinterpret_cast<const char*>(text), length - 1);
    return NameCheck::kOk;
}

}  // namespace

BufferFault checkBuffer(const uint8_t* data, size_t size, BufferNames* names) {
    return checkBufferHead(data, size, size, names);
}

BufferFault checkBufferHead(const uint8_t* data, size_t headLength, size_t size,
                            BufferNames* names) {
    // Keeps headLength <= size, so a range proved to lie in the head also lies in the buffer.
    if (headLength > size) {
        headLength = size;
    }
    if (data == nullptr || headLength < kHeaderLength) {
        return BufferFault::kTooShort;
    }
    const uint32_t totalLength = readU32Le(data + kTotalLength);
    if (totalLength != size) {
        return BufferFault::kLengthMismatch;
    }
    if (totalLength > kMaxBufferLength) {
        return BufferFault::kTooLarge;
    }
    if (readU16Le(data + kHeaderLengthField) != kHeaderLength) {
        return BufferFault::kBadHeaderLength;
    }

    // Filled locally, so the caller's names stay untouched when a later check fails.
    BufferNames found;
    switch (checkName(data, headLength, readU16Le(data + kSenderNameOffset),
                      readU16Le(data + kSenderNameLength), &found.sender)) {
        case NameCheck::kOk:
            break;
        case NameCheck::kOutside:
            return BufferFault::kSenderNameOutside;
        case NameCheck::kUnterminated:
            return BufferFault::kSenderNameUnterminated;
    }
    switch (checkName(data, headLength, readU16Le(data + kAddresseeNameOffset),
                      readU16Le(data + kAddresseeNameLength), &found.addressee)) {
        case NameCheck::kOk:
            break;
        case NameCheck::kOutside:
            return BufferFault::kAddresseeNameOutside;
        case NameCheck::kUnterminated:
            return BufferFault::kAddresseeNameUnterminated;
    }

    const uint32_t itemCount = readU16Le(data + kItemCount);
    if (itemCount > 0) {
        const size_t tableOffset = readU16Le(data + kLengthTableOffset);
        // At most 4 * 65535 = 262140, so the product cannot overflow.
        const size_t tableBytes = 4u * itemCount;
        if (tableOffset < kHeaderLength || tableOffset > headLength ||
            tableBytes > headLength - tableOffset) {
            return BufferFault::kLengthTableOutside;
        }
        const size_t dataOffset = readU16Le(data + kItemDataOffset);
        // Measured against size, not headLength, because item bytes are never read here. An offset
        // equal to size passes, but then only zero-length items fit.
        if (dataOffset < kHeaderLength || dataOffset > size) {
            return BufferFault::kItemDataOutside;
        }
        // At most 65535 lengths of at most 2^32 - 1 each: the sum fits in 64 bits.
        uint64_t itemBytes = 0;
        for (uint32_t i = 0; i < itemCount; ++i) {
            itemBytes += readU32Le(data + tableOffset + 4u * i);
        }
        // With size 100 and dataOffset 80, lengths 15 and 6 sum to 21 and exceed the 20 bytes
        // left.
        if (itemBytes > size - dataOffset) {
            return BufferFault::kItemDataOutside;
        }
    }

    if (names != nullptr) {
        *names = found;
    }
    return BufferFault::kNone;
}

}  // namespace zv::messaging
