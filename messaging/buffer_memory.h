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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::messaging {

// A new buffer of `size` bytes (uninitialised); nullptr when size is 0, above
// kMaxBufferLength, or memory runs out. Thread-safe.
uint8_t* allocateBuffer(size_t size);

// Frees a buffer of allocateBuffer. False (and nothing done) for nullptr or a
// pointer whose record does not carry the marker.
bool releaseBuffer(void* buffer);

// The size the buffer was allocated with; 0 when it is not a live buffer of
// this library.
size_t allocatedSize(const void* buffer);

struct ReleaseBuffer {
    void operator()(uint8_t* buffer) const { releaseBuffer(buffer); }
};
using OwnedBuffer = std::unique_ptr<uint8_t, ReleaseBuffer>;

}  // namespace zv::messaging
