// Internals of the LZW table: the limits of the codes, shared by the encoder
// and the decoder, and the decoder's table.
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

// Empties the decoder's table.
inline void clearSlots(LzwSlot* slots) {
    // 0xFFFF in both halves marks a slot as empty.
    std::memset(slots, 0xFF, sizeof(LzwSlot) * LZW_TABLE_SLOTS);
}

}  // namespace zv::compression::detail
