// The encoder written the first way, kept to check the codec's encoder
// against: one table of 35023 {code, prefix} slots plus a suffix byte each,
// searched by the pair (prefix, byte). Same contract as LzwCodec::encode
// (docs/compression.md); its code streams, results and state after every
// call must be the codec's, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "compression/lzw_codec.h"

namespace zv::compression::testing {

// The slot that holds the entry (prefix, c), or the empty slot where it goes:
// from prefix ^ (c << 7), stepping by (start + c + 767) mod 35023.
uint32_t referenceFindSlot(const LzwSlot* slots, const uint8_t* suffixes, uint32_t prefix,
                           uint32_t c);

class ReferenceLzwEncoder {
  public:
    ReferenceLzwEncoder();

    int encode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity,
               uint32_t* outputLength);

    // Back to the initial state with an empty table.
    void restart();

    // The entry (prefix, c): its code, or -1 when the table lacks it.
    int entry(uint32_t prefix, uint32_t c) const;

    uint32_t nextCode = LZW_FIRST_ENTRY;
    uint32_t codeWidth = 9;
    uint32_t growthLimit = 511;
    std::vector<LzwSlot> slots;
    std::vector<uint8_t> suffixes;
};

}  // namespace zv::compression::testing
