#include "messaging/receive_buffers.h"

#include <sys/socket.h>

#include <cstring>

#include "messaging/limits.h"

namespace zv::messaging {

ReceiveBuffers::ReceiveBuffers() : scratch_(kInlineLimit) {}

ReceiveStatus ReceiveBuffers::receive(int socket, Incoming* incoming) {
    data_ = nullptr;
    where_ = Where::kNone;
    joined_.reset();
    if (!head_) {
        // Without a head (out of memory) the scratch space takes the whole
        // datagram, and take() copies it out.
        head_.reset(allocateBuffer(kReceiveHeadLength));
    }
    iovec parts[2];
    size_t partCount = 0;
    if (head_) {
        parts[0] = iovec{head_.get(), kReceiveHeadLength};
        parts[1] = iovec{scratch_.data(), kInlineLimit - kReceiveHeadLength};
        partCount = 2;
    } else {
        parts[0] = iovec{scratch_.data(), kInlineLimit};
        partCount = 1;
    }
    const ReceiveStatus status = receiveDatagramInto(socket, parts, partCount, incoming);
    if (status != ReceiveStatus::kReceived || incoming->truncated) {
        return status;
    }
    const size_t length = incoming->length;
    if (!head_) {
        where_ = Where::kScratch;
        data_ = scratch_.data();
    } else if (length <= kReceiveHeadLength) {
        where_ = Where::kHead;
        data_ = head_.get();
    } else {
        joined_.reset(allocateBuffer(length));
        if (joined_) {
            std::memcpy(joined_.get(), head_.get(), kReceiveHeadLength);
            std::memcpy(joined_.get() + kReceiveHeadLength, scratch_.data(),
                        length - kReceiveHeadLength);
            where_ = Where::kJoined;
            data_ = joined_.get();
        }
    }
    return status;
}

OwnedBuffer ReceiveBuffers::take(size_t length) {
    OwnedBuffer taken;
    switch (where_) {
        case Where::kHead:
            if (setBufferSize(head_.get(), length)) {
                taken = std::move(head_);
            }
            break;
        case Where::kJoined:
            taken = std::move(joined_);
            break;
        case Where::kScratch:
            taken.reset(allocateBuffer(length));
            if (taken) {
                std::memcpy(taken.get(), scratch_.data(), length);
            }
            break;
        case Where::kNone:
            break;
    }
    data_ = nullptr;
    where_ = Where::kNone;
    return taken;
}

}  // namespace zv::messaging
