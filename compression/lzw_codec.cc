#include "compression/lzw_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "compression/lzw_string_index.h"
#include "compression/lzw_table.h"

namespace zv::compression {

using detail::kFirstGrowthLimit;
using detail::kFirstWidth;
using detail::kMaxWidth;

namespace {

std::atomic<LzwAllocationHook> allocationHook{nullptr};

template <typename T>
std::unique_ptr<T[]> allocateArray(size_t n) {
    const LzwAllocationHook hook = allocationHook.load(std::memory_order_acquire);
    if (hook != nullptr && !hook()) {
        return nullptr;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

void setLzwAllocationHookForTesting(LzwAllocationHook hook) {
    allocationHook.store(hook, std::memory_order_release);
}

bool LzwCodec::prepareEncoderIndex() {
    if (tablesReady != 0) {
        return true;
    }
    std::unique_ptr<uint16_t[]> newPairs = allocateArray<uint16_t>(detail::kPairSlots);
    if (!newPairs) {
        return false;
    }
    std::unique_ptr<uint32_t[]> newKeys = allocateArray<uint32_t>(detail::kIndexSlots);
    if (!newKeys) {
        return false;
    }
    // The codes of empty slots are never read.
    std::unique_ptr<uint16_t[]> newCodes = allocateArray<uint16_t>(detail::kIndexSlots);
    if (!newCodes) {
        return false;
    }
    detail::clearIndex(newKeys.get());
    detail::clearPairs(newPairs.get());
    pairCodes = std::move(newPairs);
    indexKeys = std::move(newKeys);
    indexCodes = std::move(newCodes);
    tablesReady = 1;
    return true;
}

bool LzwCodec::prepareTables() {
    if (tablesReady != 0) {
        return true;
    }
    std::unique_ptr<LzwSlot[]> newSlots = allocateArray<LzwSlot>(LZW_TABLE_SLOTS);
    if (!newSlots) {
        return false;
    }
    std::unique_ptr<uint8_t[]> newSuffixes = allocateArray<uint8_t>(LZW_TABLE_SLOTS);
    if (!newSuffixes) {
        return false;
    }
    detail::clearSlots(newSlots.get());
    slots = std::move(newSlots);
    suffixes = std::move(newSuffixes);
    tablesReady = 1;
    return true;
}

bool LzwCodec::prepareDecoderAreas() {
    if (!stringStack) {
        stringStack = allocateArray<uint8_t>(LZW_TABLE_SLOTS);
        if (!stringStack) {
            return false;
        }
    }
    if (!stringTails) {
        stringTails = allocateArray<uint64_t>(detail::kCodeCount);
        if (!stringTails) {
            return false;
        }
    }
    if (!stringLinks) {
        stringLinks = allocateArray<uint32_t>(detail::kCodeCount);
        if (!stringLinks) {
            return false;
        }
        // The literals are one-byte strings; the entries get their pieces
        // when they are added. 256 to 258 are never spelt.
        for (uint32_t c = 0; c < LZW_FIRST_ENTRY; ++c) {
            stringTails[c] = c & 0xFF;
            stringLinks[c] = detail::kNoLink | (1u << 16);
        }
    }
    return true;
}

void LzwCodec::release() {
    pairCodes.reset();
    indexKeys.reset();
    indexCodes.reset();
    slots.reset();
    suffixes.reset();
    stringStack.reset();
    stringTails.reset();
    stringLinks.reset();
    tablesReady = 0;
    nextCode = LZW_FIRST_ENTRY;
    codeWidth = kFirstWidth;
    growthLimit = kFirstGrowthLimit;
}

void LzwCodec::restart() {
    // A decoder reads only entries below the next code, and adding an entry
    // writes all its fields, so emptying the table is enough for either kind.
    if (pairCodes) {
        detail::clearPairs(pairCodes.get());
    }
    if (indexKeys) {
        detail::clearIndex(indexKeys.get());
    }
    if (slots) {
        detail::clearSlots(slots.get());
    }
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
