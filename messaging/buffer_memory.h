// Buffers of the library: what AllocateMessage, Queue32AllocateBuffer and the
// receiving side hand out, and what FreeMessage and Queue32ReleaseBuffer take
// back (either pair frees the other's buffers).
//
// Each buffer carries a hidden record of its size in front of it, so that
// EnqueueMessage can refuse a buffer whose totalLength claims more bytes than
// were allocated (sending it would carry heap memory to another process). The
// record also holds a marker, so that a stray pointer handed back by mistake
// is usually recognised and left alone; callers must still pass only live
// buffers of this library (a buffer freed twice cannot be recognised safely).
//
// Buffers up to kLargestPooledBuffer come from size classes of powers of two
// from kSmallestPooledBuffer up, and a released one is kept for the next
// allocation of its class, at most a few per class (kPoolSlots), so that the
// steady exchange of buffers costs no malloc/free and no page faults. The pool
// is lock-free (each kept buffer sits in a slot that an allocation empties
// with one atomic exchange) and any thread may allocate and release. What it
// keeps at most is bounded (kPoolBytesAtMost); beyond it buffers are freed.
// A pooled buffer has the capacity of its class, but its record, and so
// allocatedSize, states the size that was asked for; under AddressSanitizer
// only that size is addressable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::messaging {

inline constexpr size_t kSmallestPooledBuffer = 4096;
inline constexpr size_t kPoolClasses = 7;  // 4 KiB to 256 KiB
inline constexpr size_t kLargestPooledBuffer = kSmallestPooledBuffer << (kPoolClasses - 1);
// Buffers kept per class, smallest class first: small buffers are the many
// requests and replies in flight, large ones the one batch a partner has out.
inline constexpr size_t kPoolSlots[kPoolClasses] = {32, 8, 8, 4, 4, 4, 4};

// The most the pool keeps: each class's slots full of its capacity.
constexpr size_t poolBytesAtMost() {
    size_t total = 0;
    for (size_t c = 0; c < kPoolClasses; ++c) {
        total += kPoolSlots[c] * (kSmallestPooledBuffer << c);
    }
    return total;
}
inline constexpr size_t kPoolBytesAtMost = poolBytesAtMost();

// A new buffer of `size` bytes (uninitialised); nullptr when size is 0, above
// kMaxBufferLength, or memory runs out. Thread-safe.
uint8_t* allocateBuffer(size_t size);

// Frees a buffer of allocateBuffer (into the pool when its class has room).
// False (and nothing done) for nullptr or a pointer whose record does not
// carry the marker.
bool releaseBuffer(void* buffer);

// The size the buffer was allocated with (or last set by setBufferSize); 0
// when it is not a live buffer of this library.
size_t allocatedSize(const void* buffer);

// The bytes the buffer can hold: its class's capacity for a pooled buffer,
// else its size. 0 when it is not a live buffer of this library. Only the
// stated size may be used; setBufferSize states another.
size_t bufferCapacity(const void* buffer);

// States a new size for a live buffer, for a buffer received into before its
// length was known. False (nothing changed) when size is 0 or above
// bufferCapacity(buffer).
bool setBufferSize(void* buffer, size_t size);

// How many released buffers of the class (0 to kPoolClasses - 1) the pool
// keeps at this moment; for tests and diagnostics.
size_t keptBuffers(size_t sizeClass);

struct ReleaseBuffer {
    void operator()(uint8_t* buffer) const { releaseBuffer(buffer); }
};
using OwnedBuffer = std::unique_ptr<uint8_t, ReleaseBuffer>;

}  // namespace zv::messaging
