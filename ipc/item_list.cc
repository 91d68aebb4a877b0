#include "ipc/item_list.h"

#include <cstring>
#include <new>

namespace zv::ipc {

ItemList::ItemList() {
    clear();
}

bool ItemList::grow(uint32_t newCapacity) {
    std::unique_ptr<uint32_t[]> lengths(new (std::nothrow) uint32_t[newCapacity]);
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> blocks(
        new (std::nothrow) std::unique_ptr<uint8_t[]>[newCapacity]);
    if (!lengths || !blocks) {
        return false;
    }
    for (uint32_t i = 0; i < count_; ++i) {
        lengths[i] = lengths_[i];
        blocks[i] = std::move(blocks_[i]);
    }
    lengths_ = std::move(lengths);
    blocks_ = std::move(blocks);
    capacity_ = newCapacity;
    return true;
}

bool ItemList::append(const void* bytes, uint32_t length) {
    const uint32_t n = count_;
    if (n == UINT32_MAX || (length != 0 && bytes == nullptr)) {
        return false;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length]);
    if (!block) {
        return false;
    }
    if (length != 0) {
        std::memcpy(block.get(), bytes, length);
    }
    if (n >= capacity_ && !grow(kGrowthStep)) {
        return false;  // clear() could not get its first room
    }
    // The arrays grow at the append that would otherwise use their last free
    // entry: index 31, 63, 95, ... (n + 1 a multiple of 32), to room n + 33.
    if ((n + 1) % kGrowthStep == 0) {
        const uint64_t wanted = uint64_t{n} + kGrowthStep + 1;
        if (wanted > UINT32_MAX || !grow(static_cast<uint32_t>(wanted))) {
            return false;
        }
    }
    lengths_[n] = length;
    blocks_[n] = std::move(block);
    count_ = n + 1;
    return true;
}

const uint8_t* ItemList::data(uint32_t index) const {
    return index < count_ ? blocks_[index].get() : nullptr;
}

uint32_t ItemList::length(uint32_t index) const {
    return index < count_ ? lengths_[index] : 0;
}

void ItemList::clear() {
    lengths_.reset();
    blocks_.reset();
    count_ = 0;
    capacity_ = 0;
    // Room for 32 entries is a few hundred bytes; failing to get it leaves an
    // empty list that refuses appends.
    grow(kGrowthStep);
}

}  // namespace zv::ipc
