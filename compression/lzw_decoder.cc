#include "compression/lzw_codec.h"

#include <cstdint>
#include <cstring>

#include "compression/code_stream.h"
#include "compression/lzw_table.h"

namespace zv::compression {
namespace {

using detail::kFirstWidth;
using detail::kLastCode;
using detail::kMaxWidth;

// Spells the string of code x backwards so that it ends just before end, and
// returns where it begins; nullptr when the walk leaves the defined entries
// (codes 259 to next - 1) or would run below base. Every entry that the
// decoder adds points to a smaller code, so a walk from a defined entry always
// ends at a literal within 32510 bytes; the checks hold whatever the tables
// contain.
inline uint8_t* spell(const LzwSlot* table, const uint8_t* suffix, uint32_t next, uint32_t x,
                      uint8_t* base, uint8_t* end) {
    uint8_t* p = end;
    while (x > 255) {
        if (x >= next || p == base) {
            return nullptr;
        }
        *--p = suffix[x];
        x = table[x].prefix;
    }
    if (p == base) {
        return nullptr;
    }
    *--p = static_cast<uint8_t>(x);
    return p;
}

}  // namespace

int LzwCodec::decode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                     uint32_t outputCapacity, uint32_t* outputLength) {
    if (!prepareTables() || !prepareStringStack()) {
        return LZW_OUT_OF_MEMORY;
    }
    LzwSlot* const table = slots.get();
    uint8_t* const suffix = suffixes.get();
    uint8_t* const stackBase = stringStack.get();
    uint8_t* const stackEnd = stackBase + LZW_TABLE_SLOTS;
    CodeReader reader(input, inputLength);

    uint32_t next = nextCode;
    uint32_t width = codeWidth;
    uint32_t length = 0;    // bytes written to output
    uint32_t previous = 0;  // the last literal or entry code of this call
    bool first = true;      // no literal or entry code read yet in this call
    int result = LZW_OK;

    // Adds the entry (previous, byte) under the next code; false when the
    // table is already full, which no encoder lets happen.
    auto addEntry = [&](uint8_t byte) {
        if (next > kLastCode) {
            return false;
        }
        table[next].prefix = static_cast<uint16_t>(previous);
        suffix[next] = byte;
        ++next;
        return true;
    };

    for (;;) {
        uint32_t code = reader.read(width);
        if (code > LZW_RESET) {
            uint8_t* start;
            if (code < next) {
                start = spell(table, suffix, next, code, stackBase, stackEnd);
            } else if (code == next && !first) {
                // The one code not yet in the table: the previous string and
                // its own first byte.
                start = spell(table, suffix, next, previous, stackBase, stackEnd - 1);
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
            std::memcpy(output + length, start, n);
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
            detail::clearSlots(table);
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
