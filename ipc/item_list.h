// ItemList: the payload items of one side of a message, in order. A count and
// two parallel arrays of the same capacity (each item's length and its owned
// block of exactly that many bytes). The arrays start with room for 32 entries
// and grow by 32 at the append that would otherwise use their last free entry
// (index 31, 63, 95, ...).
//
// Not thread-safe: the message that holds the list is serialised by its users.
#pragma once

#include <cstdint>
#include <memory>

namespace zv::ipc {

class ItemList {
  public:
    static constexpr uint32_t kGrowthStep = 32;

    ItemList();
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    uint32_t count() const { return count_; }
    // Entries the arrays have room for (for tests of the growth rule).
    uint32_t capacity() const { return capacity_; }

    // Copies `length` bytes from `bytes` (may be null when length is 0) into a
    // new block and appends it. False, with the list unchanged, when memory
    // runs out or the count would pass UINT32_MAX.
    bool append(const void* bytes, uint32_t length);

    // The item's bytes and length; nullptr and 0 for an index at or beyond
    // count(). An item of length 0 has a non-null, empty block.
    const uint8_t* data(uint32_t index) const;
    uint32_t length(uint32_t index) const;

    // Releases every block and starts again with an empty list of room 32.
    void clear();

  private:
    bool grow(uint32_t newCapacity);

    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    std::unique_ptr<uint32_t[]> lengths_;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> blocks_;
};

}  // namespace zv::ipc
