#include "messaging/send_path.h"

#include <cstring>
#include <string>

#include "messaging/buffer_check.h"
#include "messaging/buffer_memory.h"
#include "messaging/counters.h"
#include "messaging/library.h"
#include "messaging/limits.h"
#include "messaging/little_endian.h"
#include "messaging/node.h"
#include "messaging/node_name.h"
#include "messaging/parcel.h"
#include "messaging/remote_route.h"

namespace zv::messaging {
namespace {

// The kinds of the IPC layer's replies (message_buffer.h there): 1 reply,
// 3 echo reply.
constexpr uint16_t kReplyKind = 1;
constexpr uint16_t kEchoReplyKind = 3;
constexpr size_t kKindOffset = 6;

// Where a send's bytes are: a buffer of this library that becomes the
// library's when it is accepted, or parts lent for the call.
struct SendSource {
    uint8_t* owned = nullptr;  // null: lent
    const iovec* parts = nullptr;
    size_t partCount = 0;
    size_t length = 0;
    const uint8_t* head = nullptr;  // the header area: the owned buffer or the first part

    bool lent() const { return owned == nullptr; }

    // The travelling form; inline, it points at the source's bytes.
    bool prepare(Outgoing* outgoing) const {
        return lent() ? outgoing->prepareParts(parts, partCount, length)
                      : outgoing->prepare(owned, length);
    }
};

// A buffer of the library with a copy of the lent parts; null when memory
// runs out.
OwnedBuffer copyOf(const SendSource& source) {
    OwnedBuffer copy(allocateBuffer(source.length));
    if (copy) {
        uint8_t* at = copy.get();
        for (size_t i = 0; i < source.partCount; ++i) {
            if (source.parts[i].iov_len != 0) {
                std::memcpy(at, source.parts[i].iov_base, source.parts[i].iov_len);
                at += source.parts[i].iov_len;
            }
        }
    }
    return copy;
}

// Counts an accepted send and disposes of an owned buffer, which is the
// library's now.
int32_t accepted(const SendSource& source) {
    if (source.lent()) {
        count(Counter::kLentAccepted);
    } else {
        releaseBuffer(source.owned);
    }
    return 1;
}

// A reply never waits for room. It is sent by a node's owner thread from
// inside its callback, the one thread that reads the node's own socket: a
// requester that never reads its replies would otherwise stall the node (and
// every session on it) for kSendTimeoutMs per reply. A lost reply costs
// nothing that the requester's resend does not mend. Requests keep the
// bounded wait, as flow control towards a receiver that is busy for a moment.
RoomWait roomWaitFor(const uint8_t* bytes) {
    const uint16_t kind = readU16Le(bytes + kKindOffset);
    return kind == kReplyKind || kind == kEchoReplyKind ? RoomWait::kNever : RoomWait::kBounded;
}

// A buffer that fault injection takes away from the direct path. The addressee
// is still checked first, so that a fault never turns a refusal into an
// acceptance. A lent buffer that is sent later is copied first: the caller
// may reuse its parts once the call returns.
int32_t acceptWithFault(Parcel parcel, const FaultDecision& decision, std::string_view addressee,
                        const SendSource& source) {
    if (!nodeReachable(addressee)) {
        count(Counter::kRefusedAddressee);
        return 0;
    }
    if (decision.drop) {
        count(Counter::kFaultDropped);
        return accepted(source);
    }
    if (source.lent()) {
        OwnedBuffer copy = copyOf(source);
        if (!copy || !parcel.outgoing.prepare(copy.get(), source.length)) {
            return 0;
        }
        parcel.buffer = std::move(copy);
        count(Counter::kLentCopied);
        count(Counter::kLentAccepted);
    } else {
        parcel.buffer.reset(source.owned);
    }
    parcel.duplicate = decision.duplicate;
    DelayedSender& later = Library::instance().delayedSender();
    if (decision.reorder) {
        count(Counter::kFaultReordered);
        later.holdBack(std::move(parcel));
    } else {
        count(Counter::kFaultDelayed);
        later.sendLater(std::move(parcel), decision.delayMs);
    }
    return 1;
}

// What both entry points share once the buffer passed its own checks: the
// sender and the route, then the send.
int32_t routeAndSend(const SendSource& source, const BufferNames& names) {
    Library& library = Library::instance();
    std::string system;
    if (names.sender.find("::") != std::string_view::npos ||
        names.addressee.find("::") != std::string_view::npos) {
        system = library.systemName();
    }
    // The sender may be spelt LOCALSYSTEM::NODE (an echo reply copies the
    // request's addressee); it must be a node of this process either way.
    const Route from = resolveName(names.sender, system);
    std::shared_ptr<Node> sender =
        from.kind == RouteKind::kLocal ? library.nodes().find(from.node) : nullptr;
    if (!sender) {
        count(Counter::kRefusedSender);
        return 0;
    }
    const Route route = resolveName(names.addressee, system);
    if (route.kind == RouteKind::kInvalid) {
        count(Counter::kRefusedAddressee);
        return 0;
    }
    if (route.kind == RouteKind::kOtherSystem) {
        Outgoing outgoing;
        if (!source.prepare(&outgoing) ||
            enqueueForOtherSystem(*sender, route.system, route.node, outgoing) == 0) {
            return 0;
        }
        return accepted(source);
    }

    Parcel parcel;
    parcel.from = std::move(sender);
    parcel.to = nodeAddress(route.node);
    parcel.wait = roomWaitFor(source.head);
    if (!source.prepare(&parcel.outgoing)) {
        return 0;
    }
    FaultDecision decision;
    if (FaultDice* dice = library.faultDice()) {
        decision = dice->next(parcel.from->name());
        if (decision.drop || decision.reorder || decision.delayMs > 0) {
            return acceptWithFault(std::move(parcel), decision, route.node, source);
        }
        parcel.duplicate = decision.duplicate;
    }

    // A duplicate goes out inside transmit, so a lent buffer needs no copy
    // for it either.
    const SendResult result = transmit(parcel);
    if (!acceptsBuffer(result, Counter::kRefusedAddressee)) {
        return 0;
    }
    if (result == SendResult::kSent && library.faultDice() != nullptr) {
        library.delayedSender().releaseHeld();
    }
    return accepted(source);
}

}  // namespace

int32_t enqueueBuffer(void* buffer) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t allocated = allocatedSize(bytes);
    if (allocated < kHeaderLength) {
        count(Counter::kRefusedMalformed);
        return 0;
    }
    const uint32_t totalLength = readU32Le(bytes);
    if (totalLength > kMaxBufferLength) {
        count(Counter::kRefusedTooLarge);
        return 0;
    }
    BufferNames names;
    if (totalLength > allocated || checkBuffer(bytes, totalLength, &names) != BufferFault::kNone) {
        count(Counter::kRefusedMalformed);
        return 0;
    }
    SendSource source;
    source.owned = bytes;
    source.length = totalLength;
    source.head = bytes;
    return routeAndSend(source, names);
}

int32_t enqueueLent(const iovec* parts, size_t partCount) {
    if (parts == nullptr || partCount == 0 || partCount > kMaxOutgoingParts) {
        count(Counter::kRefusedMalformed);
        return 0;
    }
    size_t length = 0;
    for (size_t i = 0; i < partCount; ++i) {
        if (parts[i].iov_base == nullptr && parts[i].iov_len != 0) {
            count(Counter::kRefusedMalformed);
            return 0;
        }
        if (parts[i].iov_len > kMaxBufferLength - length) {
            count(Counter::kRefusedTooLarge);
            return 0;
        }
        length += parts[i].iov_len;
    }
    const auto* head = static_cast<const uint8_t*>(parts[0].iov_base);
    BufferNames names;
    if (head == nullptr ||
        checkBufferHead(head, parts[0].iov_len, length, &names) != BufferFault::kNone) {
        count(Counter::kRefusedMalformed);
        return 0;
    }
    SendSource source;
    source.parts = parts;
    source.partCount = partCount;
    source.length = length;
    source.head = head;
    return routeAndSend(source, names);
}

}  // namespace zv::messaging
