// The pool of byte stores behind ItemList: the blocks in which messages keep
// copies of their items. A message's store goes back here when the message
// is cleared or destroyed, and the next message of a similar size takes it
// again, so a steady flow of messages does not allocate for its items.
//
// Bounded: at most kPooledStores blocks of at most kLargestPooledStore bytes
// each wait here; a block beyond either bound is freed at once. Thread-safe
// (messages are filled on host threads and destroyed on the service thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::ipc {

inline constexpr size_t kPooledStores = 8;
inline constexpr size_t kLargestPooledStore = 256 * 1024;
// The smallest store handed out: small messages share one size class.
inline constexpr size_t kSmallestStore = 1024;

// A block of at least `minimum` bytes and its real size in *capacity; nullptr
// when memory runs out. The bytes are uninitialised.
uint8_t* acquireItemStore(size_t minimum, size_t* capacity);

// Gives a block of acquireItemStore back, with the capacity it came with.
// nullptr is ignored.
void releaseItemStore(uint8_t* block, size_t capacity);

// Blocks waiting in the pool now (for tests).
size_t pooledItemStores();

}  // namespace zv::ipc
