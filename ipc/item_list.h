// ItemList: the payload items of one side of a message, in order. Each entry
// is an item's length and where its bytes are: in the list's own byte store
// (append copies them there) or in memory the list's user keeps alive
// (appendBorrowed, for a received buffer parsed in place). The entry arrays
// start with room for 32 entries and grow by 32 at the append that would
// otherwise use their last free entry (index 31, 63, 95, ...).
//
// Allocation: the first 32 entries live inside the list, and copied items
// share one byte store that grows geometrically and comes from a small
// process-wide pool (item_store_pool.h), so a message of up to 32 items
// allocates nothing once the pool holds a store of its size.
//
// Not thread-safe: the message that holds the list is serialised by its users.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::ipc {

class ItemList {
  public:
    static constexpr uint32_t kGrowthStep = 32;

    ItemList() = default;
    ~ItemList();
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    uint32_t count() const { return count_; }
    // Entries the arrays have room for (for tests of the growth rule).
    uint32_t capacity() const { return capacity_; }

    // Copies `length` bytes from `bytes` (may be null when length is 0) into
    // the byte store and appends them. False, with the list unchanged, when
    // memory runs out or the count would pass UINT32_MAX.
    bool append(const void* bytes, uint32_t length);

    // Appends an item whose bytes stay where they are: the caller keeps them
    // alive and unchanged for as long as the item is in the list. Same
    // failures as append (bytes may be null only when length is 0).
    bool appendBorrowed(const uint8_t* bytes, uint32_t length);

    // Makes room for `bytes` more bytes of copied items, so that appends up to
    // that many bytes neither allocate nor move the store. False, with the
    // list unchanged, when memory runs out.
    bool reserveBytes(size_t bytes);

    // The item's bytes and length; nullptr and 0 for an index at or beyond
    // count(). An item of length 0 gives a non-null pointer. The pointer of a
    // copied item stays valid until the next append or clear.
    const uint8_t* data(uint32_t index) const;
    uint32_t length(uint32_t index) const;

    // Drops every item and starts again with room 32. The byte store goes
    // back to the pool.
    void clear();

  private:
    struct Entry {
        const uint8_t* borrowed;  // null: the bytes are in the store at offset
        size_t offset;
        uint32_t length;
    };

    Entry* entries() { return spill_ ? spill_.get() : inline_.data(); }
    const Entry* entries() const { return spill_ ? spill_.get() : inline_.data(); }
    bool grow(uint32_t newCapacity);
    bool push(const Entry& entry);
    bool storeRoom(size_t more);
    void releaseStore();

    uint32_t count_ = 0;
    uint32_t capacity_ = kGrowthStep;
    std::array<Entry, kGrowthStep> inline_{};
    std::unique_ptr<Entry[]> spill_;  // once the entries pass the inline room
    uint8_t* store_ = nullptr;
    size_t storeUsed_ = 0;
    size_t storeCapacity_ = 0;
};

}  // namespace zv::ipc
