#include "compression/lzw_codec.h"

#include <cstdint>

#include "compression/code_stream.h"
#include "compression/lzw_string_index.h"
#include "compression/lzw_table.h"

namespace zv::compression {

using detail::kFirstGrowthLimit;
using detail::kFirstWidth;
using detail::kIndexMask;
using detail::kLastCode;

int LzwCodec::encode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                     uint32_t outputCapacity, uint32_t* outputLength) {
    if (!prepareEncoderIndex()) {
        return LZW_OUT_OF_MEMORY;
    }
    uint32_t* const keys = indexKeys.get();
    uint16_t* const codes = indexCodes.get();
    uint16_t* const pairs = pairCodes.get();
    CodeWriter writer(output, outputCapacity);

    uint32_t next = nextCode;
    uint32_t width = codeWidth;
    uint32_t limit = growthLimit;
    uint32_t prefix = LZW_END;
    uint64_t hash = 0;  // of the string of prefix
    uint32_t i = 0;
    if (inputLength > 0) {
        prefix = input[0];
        hash = detail::stringHashStart(prefix);
        i = 1;
    }
    bool fits = true;
    for (; i < inputLength; ++i) {
        const uint32_t c = input[i];
        uint32_t h;        // where the pair is, or goes
        uint32_t key = 0;  // 0: in pairs; else its key in the index
        if (prefix < 256) {
            // The first step of every string: a direct look-up.
            h = detail::pairSlot(prefix, c);
            const uint32_t code = pairs[h];
            if (code != 0) {
                prefix = code;
                hash = detail::stringHashNext(hash, c);
                continue;
            }
        } else {
            // The hash, and so the slot, follow from the input alone; only
            // the key compared against depends on the previous search.
            const uint64_t grown = detail::stringHashNext(hash, c);
            key = detail::indexKey(prefix, c);
            h = detail::indexHome(grown);
            uint32_t k = keys[h];
            while (k != key && k != 0) {
                h = (h + 1) & kIndexMask;
                k = keys[h];
            }
            if (k == key) {
                prefix = codes[h];
                hash = grown;
                continue;
            }
        }
        // A reset that could not be written by an earlier call is still due:
        // the code 32768 must never enter the table.
        if (next <= kLastCode) {
            if (key == 0) {
                pairs[h] = static_cast<uint16_t>(next);
            } else {
                keys[h] = key;
                codes[h] = static_cast<uint16_t>(next);
            }
            ++next;
        }
        if (!writer.put(prefix, width)) {
            fits = false;
            break;
        }
        prefix = c;
        hash = detail::stringHashStart(c);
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
                detail::clearPairs(pairs);
                detail::clearIndex(keys);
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
