// The wait on replies: sendSync, which dispatches the calling thread's
// messages until its request completes, and the count of such callers.
#include "ipc/service_node.h"

#include <algorithm>
#include <atomic>

namespace zv::ipc {

int ServiceNode::sendSync(IpcMessage& message) {
    std::atomic<uint16_t> done{0};
    uint64_t ticket = 0;
    enterSync();
    int result = 1;
    if (send(nullptr, &message, &done, &ticket) == SendOutcome::kHandedOver) {
        result = waitForReply(done, ticket);
    }
    leaveSync();
    return result;
}

int ServiceNode::waitForReply(const std::atomic<uint16_t>& done, uint64_t ticket) {
    if (done.load(std::memory_order_acquire) != 0) {
        return 1;
    }
    platform::Message message;
    while (platform::getMessage(&message) == 1) {
        if (done.load(std::memory_order_acquire) != 0) {
            // Completed while this message waited: the node may be winding
            // down on another thread, so its virtual dispatch is not used.
            platform::translateMessage(message);
            platform::dispatchMessage(message);
            return 1;
        }
        dispatch(message);
        if (done.load(std::memory_order_acquire) != 0) {
            return 1;
        }
    }
    // The quit request (or a failing queue) ended the wait: withdraw.
    {
        platform::MutexLock hold(pendingLock_);
        if (unlinkTicket(ticket)) {
            return 0;  // no completion will ever see the record
        }
    }
    // The record left the list already: its completion is under way on
    // another thread and may still be writing the message. Wait for its end.
    while (done.load(std::memory_order_acquire) == 0) {
        const int got = platform::getMessage(&message);
        if (got == 1) {
            platform::translateMessage(message);
            platform::dispatchMessage(message);
        } else if (got < 0) {
            platform::sleepMs(1);  // no queue to wait on; the completion is short
        }
        // A further quit request (got == 0) is consumed like the first.
    }
    return 1;
}

void ServiceNode::enterSync() {
    platform::MutexLock hold(pendingLock_);
    syncCallers_.push_back(platform::currentThreadId());
}

void ServiceNode::leaveSync() {
    platform::MutexLock hold(pendingLock_);
    auto it = std::find(syncCallers_.begin(), syncCallers_.end(), platform::currentThreadId());
    if (it != syncCallers_.end()) {
        syncCallers_.erase(it);
    }
    // Set under the lock: a shutdown that wakes on it takes the lock before it
    // goes on, so this thread is out of the node by then.
    syncCallerLeft_.set();
}

}  // namespace zv::ipc
