#include "ipc/item_list.h"

#include <cstring>
#include <new>

#include "ipc/item_store_pool.h"

namespace zv::ipc {
namespace {

// Where an item of length 0 points when nothing else is at hand.
const uint8_t kNoBytes[1] = {0};

}  // namespace

ItemList::~ItemList() {
    releaseStore();
}

bool ItemList::grow(uint32_t newCapacity) {
    std::unique_ptr<Entry[]> spill(new (std::nothrow) Entry[newCapacity]);
    if (!spill) {
        return false;
    }
    std::memcpy(spill.get(), entries(), sizeof(Entry) * count_);
    spill_ = std::move(spill);
    capacity_ = newCapacity;
    return true;
}

bool ItemList::push(const Entry& entry) {
    const uint32_t n = count_;
    if (n == UINT32_MAX) {
        return false;
    }
    // The arrays grow at the append that would otherwise use their last free
    // entry: index 31, 63, 95, ... (n + 1 a multiple of 32), to room n + 33.
    if ((n + 1) % kGrowthStep == 0) {
        const uint64_t wanted = uint64_t{n} + kGrowthStep + 1;
        if (wanted > UINT32_MAX || !grow(static_cast<uint32_t>(wanted))) {
            return false;
        }
    }
    entries()[n] = entry;
    count_ = n + 1;
    return true;
}

// Makes room for `more` bytes behind what the store holds; a new store takes
// the items copied so far with it (their offsets stay).
bool ItemList::storeRoom(size_t more) {
    if (more <= storeCapacity_ - storeUsed_) {
        return true;
    }
    if (more > SIZE_MAX / 2 - storeUsed_) {
        return false;
    }
    // Doubling keeps the copies of a growing list linear in its bytes.
    const size_t wanted = storeUsed_ + more;
    const size_t minimum = wanted > 2 * storeCapacity_ ? wanted : 2 * storeCapacity_;
    size_t capacity = 0;
    uint8_t* store = acquireItemStore(minimum, &capacity);
    if (store == nullptr) {
        return false;
    }
    if (storeUsed_ != 0) {
        std::memcpy(store, store_, storeUsed_);
    }
    releaseItemStore(store_, storeCapacity_);
    store_ = store;
    storeCapacity_ = capacity;
    return true;
}

bool ItemList::append(const void* bytes, uint32_t length) {
    if (count_ == UINT32_MAX || (length != 0 && bytes == nullptr)) {
        return false;
    }
    if (length != 0 && !storeRoom(length)) {
        return false;
    }
    if (!push(Entry{nullptr, storeUsed_, length})) {
        return false;
    }
    if (length != 0) {
        std::memcpy(store_ + storeUsed_, bytes, length);
        storeUsed_ += length;
    }
    return true;
}

bool ItemList::appendBorrowed(const uint8_t* bytes, uint32_t length) {
    if (length != 0 && bytes == nullptr) {
        return false;
    }
    return push(Entry{bytes != nullptr ? bytes : kNoBytes, 0, length});
}

bool ItemList::reserveBytes(size_t bytes) {
    return storeRoom(bytes);
}

const uint8_t* ItemList::data(uint32_t index) const {
    if (index >= count_) {
        return nullptr;
    }
    const Entry& entry = entries()[index];
    if (entry.borrowed != nullptr) {
        return entry.borrowed;
    }
    return store_ != nullptr ? store_ + entry.offset : kNoBytes;
}

uint32_t ItemList::length(uint32_t index) const {
    return index < count_ ? entries()[index].length : 0;
}

void ItemList::releaseStore() {
    releaseItemStore(store_, storeCapacity_);
    store_ = nullptr;
    storeUsed_ = 0;
    storeCapacity_ = 0;
}

void ItemList::clear() {
    releaseStore();
    spill_.reset();
    count_ = 0;
    capacity_ = kGrowthStep;
}

}  // namespace zv::ipc
