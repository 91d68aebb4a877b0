// Message buffers from the messaging library's two load-time imports:
// Queue32AllocateBuffer (the design's ordinal 5) and Queue32ReleaseBuffer
// (ordinal 6). They need no binding. A buffer from either of the library's
// allocation pairs may be released by either.
#pragma once

#include <cstdint>
#include <memory>

namespace zv::ipc {

// A new buffer of totalLength bytes (uninitialised), or nullptr when the
// library has none. Thread-safe.
uint8_t* allocateBuffer(uint32_t totalLength);

// Gives a buffer back to the library. nullptr is ignored. Thread-safe.
void releaseBuffer(void* buffer);

struct ReleaseMessageBuffer {
    void operator()(uint8_t* buffer) const { releaseBuffer(buffer); }
};

// An owned MessageBuffer; release() it when the messaging library accepts it.
using MessageBufferPtr = std::unique_ptr<uint8_t, ReleaseMessageBuffer>;

}  // namespace zv::ipc
