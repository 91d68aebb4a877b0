// Internals of the LZW table shared by the encoder and the decoder.
#pragma once

#include <cstdint>
#include <cstring>

#include "compression/lzw_codec.h"

namespace zv::compression::detail {

constexpr uint16_t kEmpty = 0xFFFF;
constexpr uint32_t kFirstWidth = 9;
constexpr uint32_t kMaxWidth = 15;
constexpr uint32_t kFirstGrowthLimit = 511;
constexpr uint32_t kLastCode = 32767;
constexpr uint32_t kCodeCount = kLastCode + 1;
constexpr uint32_t kNoLink = 0xFFFF;

inline void clearSlots(LzwSlot* slots) {
    // 0xFFFF in both halves marks a slot as empty.
    std::memset(slots, 0xFF, sizeof(LzwSlot) * LZW_TABLE_SLOTS);
}

// The slot that holds the entry (prefix, c), or the empty slot where it goes.
// The start h = prefix ^ (c << 7) is below 32768 for every prefix below 32768;
// the step depends on both the start and the byte, and since the table size is
// prime the probe sequence visits every slot. The table never holds more than
// 32509 entries, so an empty slot is always found.
inline uint32_t findSlot(const LzwSlot* slots, const uint8_t* suffixes, uint32_t prefix,
                         uint32_t c) {
    uint32_t h = prefix ^ (c << 7);
    if ((slots[h].prefix == prefix && suffixes[h] == c) || slots[h].code == kEmpty) {
        return h;
    }
    uint32_t step = h + c + 767;
    if (step >= LZW_TABLE_SLOTS) {
        step -= LZW_TABLE_SLOTS;
    }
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

}  // namespace zv::compression::detail
