#include "compression/lzw_codec.h"

#include <cstdint>

#include "compression/code_stream.h"
#include "compression/lzw_table.h"

namespace zv::compression {

using detail::kEmpty;
using detail::kFirstGrowthLimit;
using detail::kFirstWidth;
using detail::kLastCode;

int LzwCodec::encode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                     uint32_t outputCapacity, uint32_t* outputLength) {
    if (!prepareTables()) {
        return LZW_OUT_OF_MEMORY;
    }
    LzwSlot* const table = slots.get();
    uint8_t* const suffix = suffixes.get();
    CodeWriter writer(output, outputCapacity);

    uint32_t next = nextCode;
    uint32_t width = codeWidth;
    uint32_t limit = growthLimit;
    uint32_t prefix = LZW_END;
    uint32_t i = 0;
    if (inputLength > 0) {
        prefix = input[0];
        i = 1;
    }
    bool fits = true;
    for (; i < inputLength; ++i) {
        const uint32_t c = input[i];
        const uint32_t h = detail::findSlot(table, suffix, prefix, c);
        if (table[h].code != kEmpty) {
            prefix = table[h].code;
            continue;
        }
        // A reset that could not be written by an earlier call is still due:
        // the code 32768 must never enter the table.
        if (next <= kLastCode) {
            table[h].code = static_cast<uint16_t>(next);
            table[h].prefix = static_cast<uint16_t>(prefix);
            suffix[h] = static_cast<uint8_t>(c);
            ++next;
        }
        if (!writer.put(prefix, width)) {
            fits = false;
            break;
        }
        prefix = c;
        if (next > limit) {
            if (next <= kLastCode) {
                if (!writer.put(LZW_WIDEN, width)) {
                    fits = false;
                    break;
                }
                ++width;
                limit = 2 * limit + 1;
            } else {
                if (!writer.put(LZW_RESET, width)) {
                    fits = false;
                    break;
                }
                detail::clearSlots(table);
                limit = kFirstGrowthLimit;
                next = LZW_FIRST_ENTRY;
                width = kFirstWidth;
            }
        }
    }
    if (fits) {
        fits = writer.put(prefix, width) && writer.put(LZW_END, width);
    }
    nextCode = next;
    codeWidth = width;
    growthLimit = limit;
    // The bytes are stored even on failure, so the area holds every code that
    // fitted, as if each had been written straight into it.
    const uint32_t length = writer.finish();
    if (!fits) {
        return LZW_OUTPUT_TOO_SMALL;
    }
    *outputLength = length;
    return LZW_OK;
}

}  // namespace zv::compression
