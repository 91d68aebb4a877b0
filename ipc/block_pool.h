// BlockPool: a small free list of equal-sized blocks for the objects made and
// dropped once per message (data messages, pending records), so that a
// steady flow of messages does not go to the heap for them. Blocks beyond
// the pool's room are freed; a pool never holds more than Count blocks.
//
// Thread-safe: objects are made on host threads and dropped on the service
// thread. Give each pool a static lifetime that outlives every object it
// serves (see pooled()).
#pragma once

#include <array>
#include <cstddef>
#include <new>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace zv::ipc {

template <size_t Size, size_t Count>
class BlockPool {
  public:
    // A block of Size bytes, aligned for any object; nullptr when memory
    // runs out.
    void* acquire() {
        {
            platform::MutexLock hold(lock_);
            if (count_ > 0) {
                return free_[--count_];
            }
        }
        return ::operator new(Size, std::nothrow);
    }

    // Takes back a block of acquire (nullptr ignored).
    void release(void* block) {
        if (block == nullptr) {
            return;
        }
        {
            platform::MutexLock hold(lock_);
            if (count_ < Count) {
                free_[count_++] = block;
                return;
            }
        }
        ::operator delete(block);
    }

  private:
    platform::Mutex lock_;
    std::array<void*, Count> free_ ZV_GUARDED_BY(lock_){};
    size_t count_ ZV_GUARDED_BY(lock_) = 0;
};

// The one pool for objects of type T, never destroyed: objects may still be
// dropped while other modules' static objects are torn down at exit, and the
// blocks it holds stay reachable.
template <typename T, size_t Count>
BlockPool<sizeof(T), Count>& pooled() {
    static auto* const pool = new BlockPool<sizeof(T), Count>;
    return *pool;
}

}  // namespace zv::ipc
