#include "ipc/service_node.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"
#include "ipc/reply_origin.h"

namespace zv::ipc {
namespace {

// Counts a nodeCallback for as long as it runs.
class CallbackScope {
  public:
    explicit CallbackScope(std::atomic<int>& depth) : depth_(depth) {
        depth_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~CallbackScope() { depth_.fetch_sub(1, std::memory_order_acq_rel); }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

  private:
    std::atomic<int>& depth_;
};

// Hands a buffer to the library; on refusal it is released here.
void enqueueOrRelease(MessageBufferPtr buffer) {
    auto enqueue = boundEntryPoint<EnqueueMessageFn>(EntryPoint::kEnqueueMessage);
    if (enqueue != nullptr && enqueue(buffer.get()) != 0) {
        buffer.release();  // the library owns it now
    }
}

// This system's name as the messaging library gives it; empty when unknown.
std::string localSystemName() {
    auto query = boundEntryPoint<LocalSysNameFn>(EntryPoint::kLocalSysName);
    char text[256];
    if (query == nullptr) {
        return {};
    }
    const int32_t length = query(text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
        return {};
    }
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace

ServiceNode::ServiceNode(const char* name) {
    if (bindMessagingLibrary() == 0 || name == nullptr) {
        return;
    }
    name_.emplace(name);
    auto create = boundEntryPoint<CreateSvcNodeFn>(EntryPoint::kCreateSvcNode);
    nodeHandle_.store(create(name_->c_str(), this, boundNodeCallback()), std::memory_order_release);
}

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
        platform::translateMessage(message);
        platform::dispatchMessage(message);
    }
    onStop();
}

void ServiceNode::setTimer(uint32_t milliseconds) {
    platform::MutexLock hold(pendingLock_);
    timerPeriod_ = milliseconds;
    timerRemaining_ = milliseconds;
}

size_t ServiceNode::pendingCount() {
    platform::MutexLock hold(pendingLock_);
    size_t count = 0;
    for (const PendingRequest* record = pending_.get(); record != nullptr;
         record = record->next.get()) {
        ++count;
    }
    return count;
}

uint32_t ServiceNode::timerPeriod() {
    platform::MutexLock hold(pendingLock_);
    return timerPeriod_;
}

uint32_t ServiceNode::timerRemaining() {
    platform::MutexLock hold(pendingLock_);
    return timerRemaining_;
}

// Sending -----------------------------------------------------------------------------

int ServiceNode::sendAsync(std::unique_ptr<IpcMessage> message) {
    if (message) {
        IpcMessage* request = message.get();
        uint64_t ticket = 0;
        send(std::move(message), request, nullptr, &ticket);
    }
    return 1;
}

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

ServiceNode::SendOutcome ServiceNode::send(std::unique_ptr<IpcMessage> owned, IpcMessage* message,
                                           std::atomic<uint16_t>* doneFlag, uint64_t* ticket) {
    message->setLocalName(name());
    if (!isValid()) {
        failRequest(message, std::move(owned));
        return SendOutcome::kCompletedHere;
    }
    MessageBufferPtr buffer = message->buildRequest();
    if (!buffer) {
        failRequest(message, std::move(owned));
        return SendOutcome::kCompletedHere;
    }
    if (auto globalTimeout = boundEntryPoint<GetGlobalTimeoutFn>(EntryPoint::kGetGlobalTimeout)) {
        const char* remote = message->remoteName();
        message->timeout = globalTimeout(remote != nullptr ? remote : "", message->timeout);
    }
    auto record = std::make_unique<PendingRequest>();
    record->message = message;
    record->ownsMessage = owned ? 1 : 0;
    record->owned = std::move(owned);
    record->doneFlag = doneFlag;
    if (const char* addressee = message->remoteName()) {
        record->addressee = addressee;
    }
    record->waiterThread = doneFlag != nullptr ? platform::currentThreadId() : 0;
    {
        platform::MutexLock hold(pendingLock_);
        if (!shutDown_) {
            record->ticket = nextTicket_++;
            *ticket = record->ticket;
            record->next = std::move(pending_);
            pending_ = std::move(record);
        }
    }
    if (record) {
        // The node was shut down meanwhile: nothing will ever complete it.
        failRequest(message, std::move(record->owned));
        return SendOutcome::kCompletedHere;
    }
    auto enqueue = boundEntryPoint<EnqueueMessageFn>(EntryPoint::kEnqueueMessage);
    if (enqueue(buffer.get()) != 0) {
        buffer.release();  // the library owns it now
        return SendOutcome::kHandedOver;
    }
    std::unique_ptr<PendingRequest> taken;
    {
        platform::MutexLock hold(pendingLock_);
        taken = unlinkTicket(*ticket);
    }
    boundEntryPoint<FreeMessageFn>(EntryPoint::kFreeMessage)(buffer.release());
    if (!taken) {
        // A tick (or a shutdown) took the record first and completes it; a
        // sendSync caller waits for that completion to end.
        return SendOutcome::kHandedOver;
    }
    failRequest(message, std::move(taken->owned));
    return SendOutcome::kCompletedHere;
}

void ServiceNode::failRequest(IpcMessage* message, std::unique_ptr<IpcMessage> owned) {
    message->status = STATUS_NOT_SENT;
    message->onComplete();
    owned.reset();
}

void ServiceNode::completeRecord(std::unique_ptr<PendingRequest> record) {
    record->message->onComplete();
    if (record->doneFlag != nullptr) {
        // After this store the caller may return and drop its message and
        // flag: neither is touched again.
        record->doneFlag->store(1, std::memory_order_release);
    }
    if (record->waiterThread != 0) {
        platform::postThreadMessage(record->waiterThread, WM_REQUEST_DONE, 0, 0);
    }
    record->owned.reset();
    record.reset();
}

std::unique_ptr<PendingRequest> ServiceNode::unlinkTicket(uint64_t ticket) {
    for (std::unique_ptr<PendingRequest>* link = &pending_; *link; link = &(*link)->next) {
        if ((*link)->ticket == ticket) {
            std::unique_ptr<PendingRequest> taken = std::move(*link);
            *link = std::move(taken->next);
            return taken;
        }
    }
    return nullptr;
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

// Shutdown ----------------------------------------------------------------------------

void ServiceNode::shutdown() {
    if (nodeHandle_.exchange(0, std::memory_order_acq_rel) != 0) {
        boundEntryPoint<DeleteSvcNodeFn>(EntryPoint::kDeleteSvcNode)(name_->c_str());
    }
    std::unique_ptr<PendingRequest> left;
    {
        platform::MutexLock hold(pendingLock_);
        shutDown_ = true;
        left = std::move(pending_);
    }
    while (left) {
        std::unique_ptr<PendingRequest> next = std::move(left->next);
        left->message->status = STATUS_NOT_SENT;
        completeRecord(std::move(left));
        left = std::move(next);
    }
    const platform::ThreadId self = platform::currentThreadId();
    for (;;) {
        {
            platform::MutexLock hold(pendingLock_);
            if (std::all_of(syncCallers_.begin(), syncCallers_.end(),
                            [self](platform::ThreadId caller) { return caller == self; })) {
                break;
            }
            syncCallerLeft_.reset();
        }
        if (!syncCallerLeft_.wait()) {
            platform::sleepMs(1);  // the event could not be created
        }
    }
}

// Callbacks ---------------------------------------------------------------------------

int32_t ServiceNode::nodeCallback(void* context, void* buffer, uint32_t number) {
    auto* node = static_cast<ServiceNode*>(context);
    if (node == nullptr) {
        releaseBuffer(buffer);
        return 0;
    }
    CallbackScope scope(node->callbackDepth_);
    if (buffer == nullptr) {
        node->onTick(number);
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    BufferHeader header;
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

void ServiceNode::onTick(uint32_t elapsed) {
    std::unique_ptr<PendingRequest> expired;
    std::unique_ptr<PendingRequest>* expiredTail = &expired;
    bool timerDue = false;
    {
        platform::MutexLock hold(pendingLock_);
        std::unique_ptr<PendingRequest>* link = &pending_;
        while (*link) {
            IpcMessage* message = (*link)->message;
            if (message->timeout >= elapsed) {
                message->timeout -= elapsed;
                link = &(*link)->next;
                continue;
            }
            std::unique_ptr<PendingRequest> taken = std::move(*link);
            *link = std::move(taken->next);
            message->status = STATUS_TIMED_OUT;
            *expiredTail = std::move(taken);
            expiredTail = &(*expiredTail)->next;
        }
        if (timerPeriod_ != 0) {
            if (timerRemaining_ > elapsed) {
                timerRemaining_ -= elapsed;
            } else {
                timerRemaining_ = timerPeriod_;  // the excess is not carried over
                timerDue = true;
            }
        }
    }
    // In the order they were unlinked: newest first.
    while (expired) {
        std::unique_ptr<PendingRequest> next = std::move(expired->next);
        completeRecord(std::move(expired));
        expired = std::move(next);
    }
    if (timerDue) {
        onTimer();
    }
}

void ServiceNode::onRequestBuffer(uint8_t* buffer) {
    std::optional<IpcMessage> message;
    message.emplace(0);
    const int parsed = message->parseRequest(buffer);
    releaseBuffer(buffer);  // the message holds copies of everything in it
    if (parsed == 0) {
        return;
    }
    int handled = 1;
    MessageBufferPtr reply;
    {
        platform::MutexLock hold(requestLock_);
        handled = onRequest(*message);
        if (handled != REQUEST_NO_REPLY) {
            message->setLocalName(name());
            reply = message->buildReply();
        }
        message.reset();
    }
    if (reply) {
        enqueueOrRelease(std::move(reply));
    }
    if (handled == 0) {
        platform::postQuitMessage(0);  // after the reply is on its way
    }
}

void ServiceNode::onReplyBuffer(uint8_t* buffer, uint32_t correlationId) {
    // A reply that cannot be read completes nothing: taking it as an answer
    // would report its request as answered with status 0.
    BufferLayout layout;
    if (!checkLayout(buffer, statedTotalLength(buffer), &layout)) {
        releaseBuffer(buffer);
        return;
    }
    // Look the request up first and judge the sender outside the lock (the
    // judgement may ask the library for the system's name); the record is
    // unlinked by its ticket only when the reply is its own.
    uint64_t ticket = 0;
    std::string addressee;
    {
        platform::MutexLock hold(pendingLock_);
        for (const PendingRequest* link = pending_.get(); link != nullptr;
             link = link->next.get()) {
            if (link->message->correlationId() == correlationId) {
                ticket = link->ticket;
                addressee = link->addressee;
                break;
            }
        }
    }
    std::unique_ptr<PendingRequest> record;
    if (ticket != 0) {
        if (isReplyFromAddressee(addressee, layout.senderName, &localSystemName)) {
            platform::MutexLock hold(pendingLock_);
            record = unlinkTicket(ticket);
        } else {
            strangeReplies_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (record) {
        record->message->parseReply(buffer);
        completeRecord(std::move(record));
    }
    releaseBuffer(buffer);
}

void ServiceNode::onEchoRequestBuffer(uint8_t* buffer) {
    const BufferHeader request = decodeHeader(buffer);
    const uint32_t senderLength = request.addresseeNameLength;  // L1: becomes the sender
    const uint32_t addresseeLength = request.senderNameLength;  // L2: becomes the addressee
    const uint64_t total = uint64_t{kBufferHeaderLength} + senderLength + addresseeLength;
    // The names are copied byte for byte with the stated lengths; both must
    // lie inside the request, and the reply's offsets must fit 16 bits.
    const bool readable =
        uint64_t{request.addresseeNameOffset} + senderLength <= request.totalLength &&
        uint64_t{request.senderNameOffset} + addresseeLength <= request.totalLength &&
        kBufferHeaderLength + senderLength < kMaxHeaderAreaEnd;
    auto allocate = boundEntryPoint<AllocateMessageFn>(EntryPoint::kAllocateMessage);
    MessageBufferPtr reply(readable && allocate != nullptr
                               ? static_cast<uint8_t*>(allocate(static_cast<uint32_t>(total)))
                               : nullptr);
    if (reply) {
        std::memset(reply.get(), 0, total);
        BufferHeader header;
        header.totalLength = static_cast<uint32_t>(total);
        header.headerLength = kBufferHeaderLength;
        header.kind = MSG_ECHO_REPLY;
        header.senderNameLength = static_cast<uint16_t>(senderLength);
        header.senderNameOffset = kBufferHeaderLength;
        header.addresseeNameLength = static_cast<uint16_t>(addresseeLength);
        header.addresseeNameOffset = static_cast<uint16_t>(kBufferHeaderLength + senderLength);
        header.correlationId = request.correlationId;
        encodeHeader(header, reply.get());
        std::memcpy(reply.get() + kBufferHeaderLength, buffer + request.addresseeNameOffset,
                    senderLength);
        std::memcpy(reply.get() + header.addresseeNameOffset, buffer + request.senderNameOffset,
                    addresseeLength);
        enqueueOrRelease(std::move(reply));
    }
    releaseBuffer(buffer);
}

}  // namespace zv::ipc
