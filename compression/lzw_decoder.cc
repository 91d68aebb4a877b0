#include "compression/lzw_codec.h"

#include <cstdint>
#include <cstring>

#include "compression/code_stream.h"
#include "compression/lzw_table.h"

namespace zv::compression {
namespace {

using detail::kCodeCount;
using detail::kFirstWidth;
using detail::kLastCode;
using detail::kMaxWidth;

inline void storePiece(uint8_t* p, uint64_t piece) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    piece = __builtin_bswap64(piece);
#endif
    std::memcpy(p, &piece, sizeof piece);
}

// Copies n bytes; short strings, the usual case, without a call.
inline void copyShort(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n <= 16) {
        if (n >= 8) {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + n - 4, &b, 4);
        } else {
            dst[0] = src[0];
            dst[n / 2] = src[n / 2];
            dst[n - 1] = src[n - 1];
        }
        return;
    }
    std::memcpy(dst, src, n);
}

// Bytes in the last piece of a string of n bytes (n at least 1): 1 to 8.
inline uint32_t lastPieceLength(uint32_t n) {
    return ((n - 1) & 7u) + 1u;
}

// The decoder's view of the codec's tables for one call.
struct DecodeTables {
    LzwSlot* slots;
    uint8_t* suffixes;
    uint64_t* tails;
    uint32_t* links;
    uint8_t* stackBase;

    // Spells the string of code x backwards so that it ends just before end,
    // a place in the string stack, and returns where it begins. Pieces are
    // stored 8 bytes at a time, so up to 7 bytes below the string's start are
    // overwritten too. nullptr when the string, with that margin, would not
    // fit above the stack's base, or when a link leads outside the table:
    // the decoder's own entries never do either, but nothing here relies on
    // that.
    uint8_t* spell(uint32_t x, uint8_t* end) const {
        const uint32_t link = links[x];
        const uint32_t n = link >> 16;
        if (n == 0 || n + 8 > static_cast<uint32_t>(end - stackBase)) {
            return nullptr;
        }
        const uint32_t r = lastPieceLength(n);
        storePiece(end - 8, tails[x] << (8 * (8 - r)));
        uint8_t* p = end - r;
        uint32_t y = link & 0xFFFF;
        for (uint32_t left = n - r; left > 0; left -= 8) {
            if (y >= kCodeCount) {
                return nullptr;
            }
            p -= 8;
            storePiece(p, tails[y]);
            y = links[y] & 0xFFFF;
        }
        return p;
    }

    // Adds entry e = (previous, byte) in both forms.
    void add(uint32_t e, uint32_t previous, uint8_t byte) const {
        slots[e].prefix = static_cast<uint16_t>(previous);
        suffixes[e] = byte;
        const uint32_t link = links[previous];
        const uint32_t n = link >> 16;
        const uint32_t r = lastPieceLength(n);
        if (r == 8) {
            tails[e] = byte;
            links[e] = previous | ((n + 1) << 16);
        } else {
            tails[e] = tails[previous] | (static_cast<uint64_t>(byte) << (8 * r));
            links[e] = (link & 0xFFFF) | ((n + 1) << 16);
        }
    }
};

}  // namespace

int LzwCodec::decode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                     uint32_t outputCapacity, uint32_t* outputLength) {
    if (!prepareTables() || !prepareDecoderAreas()) {
        return LZW_OUT_OF_MEMORY;
    }
    const DecodeTables t{slots.get(), suffixes.get(), stringTails.get(), stringLinks.get(),
                         stringStack.get()};
    uint8_t* const stackEnd = t.stackBase + LZW_TABLE_SLOTS;
    CodeReader reader(input, inputLength);

    uint32_t next = nextCode;
    uint32_t width = codeWidth;
    uint32_t length = 0;    // bytes written to output
    uint32_t previous = 0;  // the last literal or entry code of this call
    bool first = true;      // no literal or entry code read yet in this call
    int result = LZW_OK;

    // Adds the entry (previous, byte) under the next code; false when the
    // table is already full, which no encoder lets happen. A previous code
    // whose string is as long as the stack allows cannot be extended either.
    auto addEntry = [&](uint8_t byte) {
        if (next > kLastCode || (t.links[previous] >> 16) + 8 >= LZW_TABLE_SLOTS) {
            return false;
        }
        t.add(next, previous, byte);
        ++next;
        return true;
    };

    for (;;) {
        uint32_t code = reader.read(width);
        if (code > LZW_RESET) {
            uint8_t* start;
            if (code < next) {
                start = t.spell(code, stackEnd);
            } else if (code == next && !first) {
                // The one code not yet in the table: the previous string and
                // its own first byte.
                start = t.spell(previous, stackEnd - 1);
                if (start != nullptr) {
                    stackEnd[-1] = *start;
                }
            } else {
                start = nullptr;
            }
            if (start == nullptr) {
                result = LZW_OUTPUT_TOO_SMALL;  // malformed stream
                break;
            }
            const uint32_t n = static_cast<uint32_t>(stackEnd - start);
            if (n > outputCapacity - length) {
                result = LZW_OUTPUT_TOO_SMALL;
                break;
            }
            copyShort(output + length, start, n);
            length += n;
            if (!first && !addEntry(*start)) {
                result = LZW_OUTPUT_TOO_SMALL;
                break;
            }
            previous = code;
            first = false;
        } else if (code < LZW_END) {
            if (length == outputCapacity) {
                result = LZW_OUTPUT_TOO_SMALL;
                break;
            }
            output[length++] = static_cast<uint8_t>(code);
            if (!first && !addEntry(static_cast<uint8_t>(code))) {
                result = LZW_OUTPUT_TOO_SMALL;
                break;
            }
            previous = code;
            first = false;
        } else if (code == LZW_END) {
            break;
        } else if (code == LZW_WIDEN) {
            // The encoder widens only after a code of this packet, and never
            // past 15 bits.
            if (first || width == kMaxWidth) {
                result = LZW_OUTPUT_TOO_SMALL;
                break;
            }
            ++width;
        } else {  // LZW_RESET
            detail::clearSlots(t.slots);
            next = LZW_FIRST_ENTRY;
            width = kFirstWidth;
            code = reader.read(kFirstWidth);
            if (code == LZW_END) {
                break;
            }
            // The encoder follows a reset with a literal, whose byte starts
            // the new table; it adds no entry.
            if (code > 255 || length == outputCapacity) {
                result = LZW_OUTPUT_TOO_SMALL;
                break;
            }
            output[length++] = static_cast<uint8_t>(code);
            previous = code;
            first = false;
        }
    }
    nextCode = next;
    codeWidth = width;
    if (result == LZW_OK) {
        *outputLength = length;
    }
    return result;
}

}  // namespace zv::compression
