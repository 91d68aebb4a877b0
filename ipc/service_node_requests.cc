// Request tracking: sending a request, the pending list, the countdown of
// time-outs, and the completion of a request by its reply.
#include "ipc/service_node.h"

#include <memory>
#include <string>

#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"
#include "ipc/reply_origin.h"

namespace zv::ipc {
namespace {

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

static_assert(RequestParts::kMaxParts == WZVIPC_MAX_LENT_PARTS,
              "a request's parts fit one lent send");

// The states of IpcMessage::lending_.
constexpr uint8_t kNotLent = 0;
constexpr uint8_t kLent = 1;
constexpr uint8_t kDroppedWhileLent = 2;

}  // namespace

int ServiceNode::sendAsync(std::unique_ptr<IpcMessage> message) {
    if (message) {
        IpcMessage* request = message.get();
        uint64_t ticket = 0;
        send(std::move(message), request, nullptr, &ticket);
    }
    return 1;
}

ServiceNode::SendOutcome ServiceNode::send(std::unique_ptr<IpcMessage> owned, IpcMessage* message,
                                           std::atomic<uint16_t>* doneFlag, uint64_t* ticket) {
    message->setLocalName(name());
    if (!isValid()) {
        failRequest(message, std::move(owned));
        return SendOutcome::kCompletedHere;
    }
    // A request that travels lent goes on the wire from the message's own
    // store; the head is written here, on the stack.
    const EnqueueLentMessageFn lentSend = boundLentSend();
    RequestParts parts;
    const bool lent = lentSend != nullptr && message->buildRequestParts(&parts);
    MessageBufferPtr buffer;
    if (!lent) {
        buffer = message->buildRequest();
        if (!buffer) {
            failRequest(message, std::move(owned));
            return SendOutcome::kCompletedHere;
        }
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
    if (lent) {
        // Before the record is linked: from then on a reply, a time-out or a
        // shutdown may complete the request while the send still reads it.
        message->lending_.store(kLent, std::memory_order_relaxed);
    }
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
        message->lending_.store(kNotLent, std::memory_order_relaxed);
        failRequest(message, std::move(record->owned));
        return SendOutcome::kCompletedHere;
    }
    if (lent) {
        return sendLent(lentSend, parts, message, *ticket);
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

ServiceNode::SendOutcome ServiceNode::sendLent(EnqueueLentMessageFn lentSend,
                                               const RequestParts& parts, IpcMessage* message,
                                               uint64_t ticket) {
    const int32_t accepted = lentSend(parts.parts, parts.count);
    // The library reads the parts no more: the send's hold ends here.
    const uint8_t state = message->lending_.exchange(kNotLent, std::memory_order_acq_rel);
    if (accepted != 0) {
        if (state == kDroppedWhileLent) {
            delete message;
        }
        return SendOutcome::kHandedOver;
    }
    std::unique_ptr<PendingRequest> taken;
    {
        platform::MutexLock hold(pendingLock_);
        taken = unlinkTicket(ticket);
    }
    if (!taken) {
        // A tick (or a shutdown) took the record first and completes it (or
        // has, and left the message to this send to delete).
        if (state == kDroppedWhileLent) {
            delete message;
        }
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
    if (IpcMessage* owned = record->owned.release()) {
        // A lent send that still reads the message deletes it at its end.
        if (owned->lending_.exchange(kDroppedWhileLent, std::memory_order_acq_rel) != kLent) {
            delete owned;
        }
    }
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

size_t ServiceNode::pendingCount() {
    platform::MutexLock hold(pendingLock_);
    size_t count = 0;
    for (const PendingRequest* record = pending_.get(); record != nullptr;
         record = record->next.get()) {
        ++count;
    }
    return count;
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

}  // namespace zv::ipc
