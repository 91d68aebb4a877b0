// The node's life: registration, the default handlers, the message loop,
// the node timer, the shutdown, and the entry the messaging library calls.
#include "ipc/service_node.h"

#include <algorithm>

#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"

namespace zv::ipc {
namespace {

// Counts a nodeCallback for as long as it runs.
class CallbackScope {
  public:
    // Tied to scope, so every return path of nodeCallback lowers the count again.
    explicit CallbackScope(std::atomic<int>& depth) : depth_(depth) {
        depth_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~CallbackScope() { depth_.fetch_sub(1, std::memory_order_acq_rel); }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

  private:
    std::atomic<int>& depth_;
};

}  // namespace

// When binding fails or the name is null, name_ stays unset and the handle stays 0. The name is
// stored first, because the library is given the pointer to the node's own copy and shutdown
// passes that copy again.
ServiceNode::ServiceNode(const char* name) {
    if (bindMessagingLibrary() == 0 || name == nullptr) {
        return;
    }
    name_.emplace(name);
    auto create = boundEntryPoint<CreateSvcNodeFn>(EntryPoint::kCreateSvcNode);
    nodeHandle_.store(create(name_->c_str(), this, boundNodeCallback()), std::memory_order_release);
}

// Shutdown has nothing left to unregister or complete if the owner already called it.
ServiceNode::~ServiceNode() {
    shutdown();
}

int ServiceNode::onRequest(IpcMessage&) {
    return 1;
}

void ServiceNode::onStart() {}

void ServiceNode::onStop() {}

void ServiceNode::onRawMessage(void* buffer, uint32_t) {
    releaseBuffer(buffer);
}

int ServiceNode::onTimer() {
    return 1;
}

void ServiceNode::dispatch(const platform::Message& message) {
    platform::translateMessage(message);
    platform::dispatchMessage(message);
}

void ServiceNode::run() {
    onStart();
    platform::Message message;
    // A failing queue (-1) ends the loop as well: retrying it would spin.
    while (platform::getMessage(&message) == 1) {
        // Dispatches directly, not through the virtual dispatch, which serves the sendSync wait.
        platform::translateMessage(message);
        platform::dispatchMessage(message);
    }
    onStop();
}

void ServiceNode::setTimer(uint32_t milliseconds) {
    platform::MutexLock hold(pendingLock_);
    timerPeriod_ = milliseconds;
    // Restarts the countdown with the full new period, whatever was left of the old one.
    timerRemaining_ = milliseconds;
}

uint32_t ServiceNode::timerPeriod() {
    platform::MutexLock hold(pendingLock_);
    return timerPeriod_;
}

uint32_t ServiceNode::timerRemaining() {
    platform::MutexLock hold(pendingLock_);
    return timerRemaining_;
}

void ServiceNode::shutdown() {
    // The exchange lets only one call see the non-zero handle, so the node is unregistered once. A
    // non-zero handle also implies that name_ is set.
    if (nodeHandle_.exchange(0, std::memory_order_acq_rel) != 0) {
        boundEntryPoint<DeleteSvcNodeFn>(EntryPoint::kDeleteSvcNode)(name_->c_str());
    }
    std::unique_ptr<PendingRequest> left;
    {
        platform::MutexLock hold(pendingLock_);
        // The flag is set and the list taken under one hold of the lock, so no other thread can
        // link a record between the two steps.
        shutDown_ = true;
        left = std::move(pending_);
    }
    while (left) {
        // Detached first, because completeRecord consumes the record and its `next` with it. The
        // loop runs without the lock, since completions call onComplete.
        std::unique_ptr<PendingRequest> next = std::move(left->next);
        left->message->status = STATUS_NOT_SENT;
        completeRecord(std::move(left));
        left = std::move(next);
    }
    const platform::ThreadId self = platform::currentThreadId();
    for (;;) {
        {
            platform::MutexLock hold(pendingLock_);
            // Entries of the calling thread are ignored; waiting for them here would never end, as
            // this thread cannot leave sendSync meanwhile. An empty list passes too.
            if (std::all_of(syncCallers_.begin(), syncCallers_.end(),
                            [self](platform::ThreadId caller) { return caller == self; })) {
                break;
            }
            // Reset while the lock is still held, so that a signal raised after its release is
            // still there for the wait below.
            syncCallerLeft_.reset();
        }
        if (!syncCallerLeft_.wait()) {
            platform::sleepMs(1);  // the event could not be created
        }
    }
}

int32_t ServiceNode::nodeCallback(void* context, void* buffer, uint32_t number) {
    auto* node = static_cast<ServiceNode*>(context);
    if (node == nullptr) {
        releaseBuffer(buffer);
        return 0;
    }
    CallbackScope scope(node->callbackDepth_);
    // A null buffer is a tick, with `number` as the elapsed milliseconds, so there is nothing to
    // release.
    if (buffer == nullptr) {
        node->onTick(number);
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    BufferHeader header;
    // The length comes from the buffer's own header. If the header cannot be read, the buffer is
    // released here, as no handler will take it.
    if (!readHeader(bytes, statedTotalLength(bytes), &header)) {
        releaseBuffer(buffer);
        return 0;
    }
    switch (header.kind) {
        case MSG_REQUEST:
            node->onRequestBuffer(bytes);
            break;
        case MSG_REPLY:
        case MSG_ECHO_REPLY:
            // Both reply kinds are matched to a pending request by correlation id. Each handler
            // called in this switch takes over the buffer; only unknown kinds are released here.
            node->onReplyBuffer(bytes, header.correlationId);
            break;
        case MSG_ECHO_REQUEST:
            node->onEchoRequestBuffer(bytes);
            break;
        default:
            releaseBuffer(buffer);
            break;
    }
    return 0;
}

}  // namespace zv::ipc
