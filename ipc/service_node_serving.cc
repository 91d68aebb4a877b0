// Serving: the requests and echo requests that arrive, and the replies
// sent back to them.
#include "ipc/service_node.h"

#include <cstring>
#include <optional>

#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"

namespace zv::ipc {
namespace {

// Hands a buffer to the library; on refusal it is released here.
void enqueueOrRelease(MessageBufferPtr buffer) {
    auto enqueue = boundEntryPoint<EnqueueMessageFn>(EntryPoint::kEnqueueMessage);
    if (enqueue != nullptr && enqueue(buffer.get()) != 0) {
        buffer.release();  // the library owns it now
    }
}

}  // namespace

void ServiceNode::onRequestBuffer(uint8_t* buffer) {
    // The request's items point into the buffer (no copy of the received
    // bytes), and the message keeps the buffer: it goes with the message, or
    // with the handler that takes it to keep the items.
    MessageBufferPtr received(buffer);
    std::optional<IpcMessage> message;
    message.emplace(0);
    if (message->parseRequestInPlace(buffer, statedTotalLength(buffer)) == 0) {
        return;
    }
    message->keepRequestBuffer(std::move(received));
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
    onRequestDone();
    if (handled == 0) {
        platform::postQuitMessage(0);  // after the reply is on its way
    }
}

void ServiceNode::onRequestDone() {}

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
