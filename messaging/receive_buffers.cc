/*
 * Receives one datagram scattered over head, body and scratch space, then picks by its length the
 * cheapest way to make it contiguous. receive() records the choice in where_ and data_, and take()
 * follows where_ to hand over that buffer or a copy. A pooled part given away leaves its pointer
 * null, which makes the next receive() allocate a new one.
 */
#include "messaging/receive_buffers.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "messaging/limits.h"

namespace zv::messaging {

// The part lengths in receive() are unsigned differences of these constants and would wrap if the
// order changed.
static_assert(kReceiveHeadLength < kReceiveBodyLength && kReceiveBodyLength < kInlineLimit,
              "the three parts lie in this order within an inline datagram");

// The scratch space is left uninitialised: only bytes a receive has written
// there are ever read, and its untouched pages cost the process nothing (most
// datagrams never reach it).
ReceiveBuffers::ReceiveBuffers() : scratch_(new uint8_t[kInlineLimit]) {}

ReceiveStatus ReceiveBuffers::receive(int socket, Incoming* incoming) {
    data_ = nullptr;
    where_ = Where::kNone;
    // Frees a joined buffer that was never taken, so a pointer got from data() must not be used
    // past the next receive().
    joined_.reset();
    if (!head_) {
        head_.reset(allocateBuffer(kReceiveHeadLength));
    }
    if (!body_) {
        body_.reset(allocateBuffer(kReceiveBodyLength));
    }
    const bool parts = head_ && body_;
    iovec part[3];
    size_t partCount = 0;
    if (parts) {
        part[0] = iovec{head_.get(), kReceiveHeadLength};
        part[1] = iovec{body_.get() + kReceiveHeadLength, kReceiveBodyLength - kReceiveHeadLength};
        part[2] = iovec{scratch_.get(), kInlineLimit - kReceiveBodyLength};
        partCount = 3;
    } else {
        // Out of memory for the pooled parts: the scratch space takes the
        // whole datagram, and take() copies it out.
        part[0] = iovec{scratch_.get(), kInlineLimit};
        partCount = 1;
    }
    const ReceiveStatus status = receiveDatagramInto(socket, part, partCount, incoming);
    // A truncated datagram still returns kReceived, but data_ stays null, so the caller has to
    // check data() as well as the status.
    if (status != ReceiveStatus::kReceived || incoming->truncated) {
        return status;
    }
    const size_t length = incoming->length;
    if (!parts) {
        where_ = Where::kScratch;
        data_ = scratch_.get();
    } else if (length <= kReceiveHeadLength) {
        where_ = Where::kHead;
        data_ = head_.get();
    } else if (length > kReceiveBodyLength / 2 && length <= kReceiveBodyLength) {
        std::memcpy(body_.get(), head_.get(), kReceiveHeadLength);
        where_ = Where::kBody;
        data_ = body_.get();
    } else {
        // If this allocation fails the datagram has already left the socket's queue, so data_
        // stays null and its bytes are gone.
        joined_.reset(allocateBuffer(length));
        if (joined_) {
            join(joined_.get(), length);
            where_ = Where::kJoined;
            data_ = joined_.get();
        }
    }
    return status;
}

void ReceiveBuffers::join(uint8_t* dest, size_t length) const {
    const size_t fromHead = std::min(length, kReceiveHeadLength);
    std::memcpy(dest, head_.get(), fromHead);
    if (length > kReceiveHeadLength) {
        const size_t fromBody = std::min(length, kReceiveBodyLength) - kReceiveHeadLength;
        std::memcpy(dest + kReceiveHeadLength, body_.get() + kReceiveHeadLength, fromBody);
    }
    // For a datagram of 200000 bytes, the last 68928 come from the scratch space.
    if (length > kReceiveBodyLength) {
        std::memcpy(dest + kReceiveBodyLength, scratch_.get(), length - kReceiveBodyLength);
    }
}

OwnedBuffer ReceiveBuffers::take(size_t length) {
    OwnedBuffer taken;
    switch (where_) {
        case Where::kHead:
            // The pooled buffer is larger than the datagram, so its recorded size is set first. If
            // that fails, head_ stays here for the next receive and the caller gets null.
            if (setBufferSize(head_.get(), length)) {
                taken = std::move(head_);
            }
            break;
        case Where::kBody:
            if (setBufferSize(body_.get(), length)) {
                taken = std::move(body_);
            }
            break;
        case Where::kJoined:
            // Needs no resizing: receive() allocated it with the datagram's own length.
            taken = std::move(joined_);
            break;
        case Where::kScratch:
            taken.reset(allocateBuffer(length));
            if (taken) {
                std::memcpy(taken.get(), scratch_.get(), length);
            }
            break;
        case Where::kNone:
            break;
    }
    // Reset even when nothing could be handed over, so a second take() gives null rather than the
    // same bytes again.
    data_ = nullptr;
    where_ = Where::kNone;
    return taken;
}

}  // namespace zv::messaging
