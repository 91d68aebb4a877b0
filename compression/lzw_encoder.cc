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
    uint32_t i = 0;
    bool fits = true;

    // Adds the entry the search for (prefix, c) ended at, when the table has
    // room, and writes prefix's code and any widening or reset it calls for.
    // False when the output is full.
    auto endString = [&](uint32_t prefix, uint32_t slot, uint32_t key) {
        // A reset that could not be written by an earlier call is still due:
        // the code 32768 must never enter the table.
        if (next <= kLastCode) {
            if (key == 0) {
                pairs[slot] = static_cast<uint16_t>(next);
            } else {
                keys[slot] = key;
                codes[slot] = static_cast<uint16_t>(next);
            }
            ++next;
        }
        if (!writer.put(prefix, width)) {
            return false;
        }
        if (next > limit) {
            if (next <= kLastCode) {
                if (!writer.put(LZW_WIDEN, width)) {
                    return false;
                }
                ++width;
                limit = 2 * limit + 1;
            } else {
                if (!writer.put(LZW_RESET, width)) {
                    return false;
                }
                detail::clearPairs(pairs);
                detail::clearIndex(keys);
                limit = kFirstGrowthLimit;
                next = LZW_FIRST_ENTRY;
                width = kFirstWidth;
            }
        }
        return true;
    };

    uint32_t prefix = LZW_END;
    if (inputLength > 0) {
        prefix = input[0];
        i = 1;
    }
    // Each turn matches one string from its first byte, prefix, a literal.
    while (i < inputLength) {
        uint32_t c = input[i++];
        // The first step of every string: a direct look-up.
        const uint32_t pair = detail::pairSlot(prefix, c);
        const uint32_t code = pairs[pair];
        if (code == 0) {
            if (!endString(prefix, pair, 0)) {
                fits = false;
                break;
            }
            prefix = c;
            continue;
        }
        uint64_t hash = detail::stringHashNext(detail::stringHashStart(prefix), c);
        prefix = code;
        // The further steps: the hash, and so the slot, follow from the input
        // alone; only the key compared against depends on the previous search.
        for (;;) {
            if (i == inputLength) {
                break;
            }
            c = input[i++];
            const uint64_t grown = detail::stringHashNext(hash, c);
            const uint32_t key = detail::indexKey(prefix, c);
            uint32_t h = detail::indexHome(grown);
            uint32_t k = keys[h];
            while (k != key && k != 0) {
                h = (h + 1) & kIndexMask;
                k = keys[h];
            }
            if (k != key) {
                if (!endString(prefix, h, key)) {
                    fits = false;
                }
                prefix = c;
                break;
            }
            prefix = codes[h];
            hash = grown;
        }
        if (!fits) {
            break;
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
