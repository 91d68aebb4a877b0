#include "messaging/send_path.h"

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
// acceptance.
int32_t acceptWithFault(Parcel parcel, const FaultDecision& decision, std::string_view addressee,
                        uint8_t* bytes) {
    if (!nodeReachable(addressee)) {
        count(Counter::kRefusedAddressee);
        return 0;
    }
    parcel.buffer.reset(bytes);
    if (decision.drop) {
        count(Counter::kFaultDropped);
        return 1;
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
        return enqueueForOtherSystem(*sender, route.system, route.node, bytes, totalLength);
    }

    Parcel parcel;
    parcel.from = std::move(sender);
    parcel.to = nodeAddress(route.node);
    parcel.wait = roomWaitFor(bytes);
    if (!parcel.outgoing.prepare(bytes, totalLength)) {
        return 0;
    }
    FaultDecision decision;
    if (FaultDice* dice = library.faultDice()) {
        decision = dice->next(parcel.from->name());
        if (decision.drop || decision.reorder || decision.delayMs > 0) {
            return acceptWithFault(std::move(parcel), decision, route.node, bytes);
        }
        parcel.duplicate = decision.duplicate;
    }

    const SendResult result = transmit(parcel);
    if (!acceptsBuffer(result, Counter::kRefusedAddressee)) {
        return 0;
    }
    parcel.buffer.reset(bytes);
    if (result == SendResult::kSent && library.faultDice() != nullptr) {
        library.delayedSender().releaseHeld();
    }
    return 1;
}

}  // namespace zv::messaging
