/*
 * Turns bytes into LZW codes and keeps its table from call to call, so a packet can refer to
 * strings from earlier ones. encode grows the longest known string in prefix; on a miss it files
 * the longer string in the slot referenceFindSlot returned, then writes the code for prefix. The
 * counters are worked on as locals and stored back at the end, on failure too, because entries
 * already added stay in the table.
 */
#include "tests/compression/lzw_reference_encoder.h"

#include "compression/code_stream.h"
#include "compression/lzw_table.h"

namespace zv::compression::testing {

using detail::kEmpty;

uint32_t referenceFindSlot(const LzwSlot* slots, const uint8_t* suffixes, uint32_t prefix,
                           uint32_t c) {
    uint32_t h = prefix ^ (c << 7);
    if ((slots[h].prefix == prefix && suffixes[h] == c) || slots[h].code == kEmpty) {
        return h;
    }
    uint32_t step = h + c + 767;
    if (step >= LZW_TABLE_SLOTS) {
        step -= LZW_TABLE_SLOTS;
    }
    // 35023 is prime and step is never 0, so the walk can reach every slot; the entries 259 to
    // 32767 fill only 32509 of them, so it ends. For (65, 66) it starts at 8513 and goes on to
    // 17859 and 27205.
    for (;;) {
        h += step;
        if (h >= LZW_TABLE_SLOTS) {
            h -= LZW_TABLE_SLOTS;
        }
        if (slots[h].prefix == prefix && suffixes[h] == c) {
            return h;
        }
        if (slots[h].code == kEmpty) {
            return h;
        }
    }
}

ReferenceLzwEncoder::ReferenceLzwEncoder()
    : slots(LZW_TABLE_SLOTS, LzwSlot{kEmpty, kEmpty}), suffixes(LZW_TABLE_SLOTS, 0) {}

void ReferenceLzwEncoder::restart() {
    detail::clearSlots(slots.data());
    nextCode = LZW_FIRST_ENTRY;
    codeWidth = detail::kFirstWidth;
    growthLimit = detail::kFirstGrowthLimit;
}

int ReferenceLzwEncoder::entry(uint32_t prefix, uint32_t c) const {
    const uint32_t h = referenceFindSlot(slots.data(), suffixes.data(), prefix, c);
    return slots[h].code == kEmpty ? -1 : slots[h].code;
}

int ReferenceLzwEncoder::encode(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                uint32_t outputCapacity, uint32_t* outputLength) {
    LzwSlot* const table = slots.data();
    uint8_t* const suffix = suffixes.data();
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
        const uint32_t h = referenceFindSlot(table, suffix, prefix, c);
        if (table[h].code != kEmpty) {
            prefix = table[h].code;
            continue;
        }
        // A failed call can leave next at 32768 with the reset still unwritten: nothing is added
        // then, and next > limit below writes the reset after this code.
        if (next <= detail::kLastCode) {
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
            if (next <= detail::kLastCode) {
                if (!writer.put(LZW_WIDEN, width)) {
                    fits = false;
                    break;
                }
                ++width;
                // The 9-bit limit 511 becomes 1023 for 10 bits.
                limit = 2 * limit + 1;
            } else {
                if (!writer.put(LZW_RESET, width)) {
                    fits = false;
                    break;
                }
                detail::clearSlots(table);
                limit = detail::kFirstGrowthLimit;
                next = LZW_FIRST_ENTRY;
                width = detail::kFirstWidth;
            }
        }
    }
    if (fits) {
        // With no input prefix is still LZW_END, so the end code goes out twice.
        fits = writer.put(prefix, width) && writer.put(LZW_END, width);
    }
    nextCode = next;
    codeWidth = width;
    growthLimit = limit;
    const uint32_t length = writer.finish();
    if (!fits) {
        return LZW_OUTPUT_TOO_SMALL;
    }
    *outputLength = length;
    return LZW_OK;
}

}  // namespace zv::compression::testing
