#include "compression/lzw_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compression/lzw_table.h"

namespace zv::compression {

using detail::kFirstGrowthLimit;
using detail::kFirstWidth;
using detail::kMaxWidth;

bool LzwCodec::prepareTables() {
    if (tablesReady != 0) {
        return true;
    }
    std::unique_ptr<LzwSlot[]> newSlots(new (std::nothrow) LzwSlot[LZW_TABLE_SLOTS]);
    if (!newSlots) {
        return false;
    }
    std::unique_ptr<uint8_t[]> newSuffixes(new (std::nothrow) uint8_t[LZW_TABLE_SLOTS]);
    if (!newSuffixes) {
        return false;
    }
    detail::clearSlots(newSlots.get());
    slots = std::move(newSlots);
    suffixes = std::move(newSuffixes);
    tablesReady = 1;
    return true;
}

bool LzwCodec::prepareStringStack() {
    if (!stringStack) {
        stringStack.reset(new (std::nothrow) uint8_t[LZW_TABLE_SLOTS]);
    }
    return stringStack != nullptr;
}

void LzwCodec::release() {
    slots.reset();
    suffixes.reset();
    stringStack.reset();
    tablesReady = 0;
    nextCode = LZW_FIRST_ENTRY;
    codeWidth = kFirstWidth;
    growthLimit = kFirstGrowthLimit;
}

uint64_t LzwCodec::maxEncodedLength(uint32_t inputLength) {
    // At most one code per input byte (the last one being the final prefix),
    // the end code, and one widening or reset per 253 new entries at most, the
    // first of them possibly right away; every code at most 15 bits.
    const uint64_t n = inputLength;
    const uint64_t codes = std::max<uint64_t>(n, 1) + 1 + (n / 253 + 1);
    return (codes * kMaxWidth + 7) / 8;
}

}  // namespace zv::compression
