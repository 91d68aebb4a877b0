// A copy of an LzwCodec's whole state (its position in the stream and every
// table it has allocated), for fuzz targets that start many inputs from the
// same primed codec: restoring a snapshot into a codec whose tables are
// allocated makes it behave exactly as the codec it was taken from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compression/lzw_codec.h"
#include "compression/lzw_string_index.h"
#include "compression/lzw_table.h"

namespace zv::compression::fuzzing {

class LzwCodecSnapshot {
  public:
    static LzwCodecSnapshot of(const LzwCodec& codec) {
        LzwCodecSnapshot s;
        s.nextCode_ = codec.nextCode;
        s.codeWidth_ = codec.codeWidth;
        s.growthLimit_ = codec.growthLimit;
        save(s.pairCodes_, codec.pairCodes.get(), detail::kPairSlots);
        save(s.indexKeys_, codec.indexKeys.get(), detail::kIndexSlots);
        save(s.indexCodes_, codec.indexCodes.get(), detail::kIndexSlots);
        save(s.slots_, codec.slots.get(), LZW_TABLE_SLOTS);
        save(s.suffixes_, codec.suffixes.get(), LZW_TABLE_SLOTS);
        save(s.tails_, codec.stringTails.get(), detail::kCodeCount);
        save(s.links_, codec.stringLinks.get(), detail::kCodeCount);
        return s;
    }

    // codec must have allocated at least the tables the snapshot holds (a
    // codec of the same kind that has made one call).
    void restoreInto(LzwCodec& codec) const {
        codec.nextCode = nextCode_;
        codec.codeWidth = codeWidth_;
        codec.growthLimit = growthLimit_;
        restore(pairCodes_, codec.pairCodes.get());
        restore(indexKeys_, codec.indexKeys.get());
        restore(indexCodes_, codec.indexCodes.get());
        restore(slots_, codec.slots.get());
        restore(suffixes_, codec.suffixes.get());
        restore(tails_, codec.stringTails.get());
        restore(links_, codec.stringLinks.get());
    }

  private:
    template <typename T>
    static void save(std::vector<T>& to, const T* from, size_t n) {
        if (from != nullptr) {
            to.assign(from, from + n);
        }
    }

    template <typename T>
    static void restore(const std::vector<T>& from, T* to) {
        if (!from.empty() && to != nullptr) {
            std::copy(from.begin(), from.end(), to);
        }
    }

    uint32_t nextCode_ = 0;
    uint32_t codeWidth_ = 0;
    uint32_t growthLimit_ = 0;
    std::vector<uint16_t> pairCodes_;
    std::vector<uint32_t> indexKeys_;
    std::vector<uint16_t> indexCodes_;
    std::vector<LzwSlot> slots_;
    std::vector<uint8_t> suffixes_;
    std::vector<uint64_t> tails_;
    std::vector<uint32_t> links_;
};

}  // namespace zv::compression::fuzzing
