// PendingRequest: one request handed to the messaging library and not yet
// completed. Records form the node's `pending` list, newest first, and are
// only touched under the node's pendingLock while they are linked; once
// unlinked, a record belongs to whoever unlinked it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "ipc/block_pool.h"
#include "ipc/ipc_message.h"
#include "platform/thread.h"

namespace zv::ipc {

struct PendingRequest final {
    // The request. For sendAsync the node owns it (through `owned`).
    IpcMessage* message = nullptr;
    // The next older record, or null.
    std::unique_ptr<PendingRequest> next;
    // 1: the node deletes the message after completion (sendAsync); 0: the
    // caller keeps it (sendSync).
    int ownsMessage = 0;
    std::unique_ptr<IpcMessage> owned;
    // The done flag of a sendSync caller, set to 1 (release order) when the
    // request has completed; null for sendAsync.
    std::atomic<uint16_t>* doneFlag = nullptr;
    // Names the record within its node, for finding it again without
    // comparing pointers that may have been freed and reused meanwhile.
    uint64_t ticket = 0;
    // The request's addressee as it was sent: only a reply whose sender is
    // that node completes the record (reply_origin.h).
    std::string addressee;
    // The thread of a sendSync caller, woken with WM_REQUEST_DONE; 0 for
    // sendAsync.
    platform::ThreadId waiterThread = 0;

    // One record per request sent: from a small pool, not the heap.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;
};

// Records in flight at once: one request and a resent copy or two per end.
inline constexpr size_t kPooledRecords = 8;

inline void* PendingRequest::operator new(size_t) {
    void* block = pooled<PendingRequest, kPooledRecords>().acquire();
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

inline void PendingRequest::operator delete(void* block) noexcept {
    pooled<PendingRequest, kPooledRecords>().release(block);
}

}  // namespace zv::ipc
