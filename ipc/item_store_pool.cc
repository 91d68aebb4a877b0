#include "ipc/item_store_pool.h"

#include <array>
#include <new>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace zv::ipc {
namespace {

struct Block {
    uint8_t* bytes = nullptr;
    size_t capacity = 0;
};

struct Pool {
    platform::Mutex lock;
    std::array<Block, kPooledStores> free ZV_GUARDED_BY(lock);
    size_t count ZV_GUARDED_BY(lock) = 0;
};

// Never destroyed: messages may still be released while static objects of
// other modules are torn down at exit. The blocks it holds stay reachable.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

// Sizes are powers of two from kSmallestStore, so that stores of similar
// messages are interchangeable.
size_t roundedSize(size_t minimum) {
    size_t size = kSmallestStore;
    while (size < minimum && size <= (SIZE_MAX >> 1)) {
        size <<= 1;
    }
    return size < minimum ? minimum : size;
}

}  // namespace

uint8_t* acquireItemStore(size_t minimum, size_t* capacity) {
    Pool& p = pool();
    {
        platform::MutexLock hold(p.lock);
        // The smallest block that is large enough: a small message does not
        // take the store a full batch needs.
        size_t best = p.count;
        for (size_t i = 0; i < p.count; ++i) {
            if (p.free[i].capacity >= minimum &&
                (best == p.count || p.free[i].capacity < p.free[best].capacity)) {
                best = i;
            }
        }
        if (best != p.count) {
            const Block taken = p.free[best];
            p.free[best] = p.free[--p.count];
            p.free[p.count] = Block{};
            *capacity = taken.capacity;
            return taken.bytes;
        }
    }
    const size_t size = roundedSize(minimum);
    uint8_t* bytes = new (std::nothrow) uint8_t[size];
    *capacity = bytes != nullptr ? size : 0;
    return bytes;
}

void releaseItemStore(uint8_t* block, size_t capacity) {
    if (block == nullptr) {
        return;
    }
    if (capacity <= kLargestPooledStore) {
        Pool& p = pool();
        platform::MutexLock hold(p.lock);
        if (p.count < kPooledStores) {
            p.free[p.count++] = Block{block, capacity};
            return;
        }
    }
    delete[] block;
}

size_t pooledItemStores() {
    Pool& p = pool();
    platform::MutexLock hold(p.lock);
    return p.count;
}

}  // namespace zv::ipc
