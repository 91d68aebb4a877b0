// DataMessage: a request carrying the transport's packets. Its completion is
// the transport's send-side completion, which the transport registers with
// setDataMessageCompletion, so that this layer does not depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "ipc/ipc_message.h"

namespace zv::ipc {

inline constexpr uint32_t kDataMessageTimeoutMs = 45000;

class DataMessage : public IpcMessage {
  public:
    // The base with `sequence`, then timeout 45000 ms, sendTick from the tick
    // count, resendCount from the argument (0 for a first transmission).
    DataMessage(uint32_t sequence, uint32_t resendCount);

    // Runs the registered completion handler, if any. The transport's handler
    // only reads the request items (a resend copies them), as a lent send
    // requires (ipc_message.h).
    void onComplete() override;

    // A data request travels lent: its packets go on the wire from the
    // message's own store, with no copy into a library buffer.
    bool buildRequestParts(RequestParts* out) override;

    // One is made and dropped per message: their memory comes from a small
    // pool (block_pool.h) instead of the heap. A derived class of another
    // size goes to the heap.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, size_t size) noexcept;

    uint32_t sendTick;
    uint32_t resendCount;
};

using DataMessageCompletion = void (*)(DataMessage& message);

// Registers the handler that every DataMessage completion calls; nullptr
// (the default) means none. Thread-safe; a completion already running uses the
// handler it read.
void setDataMessageCompletion(DataMessageCompletion handler);

}  // namespace zv::ipc
