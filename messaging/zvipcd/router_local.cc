// The router's local side: buffers from the nodes of this system going out
// to peers, and buffers from peers handed to the nodes (docs/router.md gives
// the name rules).
#include <string>

#include "messaging/buffer_check.h"
#include "messaging/limits.h"
#include "messaging/node_name.h"
#include "messaging/zvipcd/frame.h"
#include "messaging/zvipcd/name_rewrite.h"
#include "messaging/zvipcd/router.h"

namespace zv::zvipcd {
namespace {

// Datagrams taken from the local socket in one go, before links get a turn.
constexpr int kLocalBurst = 64;
// A node whose queue is full is tried again this often, for this long.
constexpr int64_t kDeliveryRetryMs = 2;
constexpr int64_t kDeliveryGiveUpMs = 500;
constexpr size_t kMaxDeliveries = 1024;
constexpr size_t kMaxDeliveryBytes = 32u << 20;

}  // namespace

void Router::receiveLocal(int64_t nowMs) {
    for (int i = 0; i < kLocalBurst; ++i) {
        LocalDatagram datagram;
        switch (local_.receive(&datagram)) {
            case LocalReceive::kBuffer:
                fromNode(datagram, nowMs);
                break;
            case LocalReceive::kEmpty:
                return;
            case LocalReceive::kForeignUser:
                ++counters_.foreignUser;
                break;
            case LocalReceive::kForged:
                ++counters_.forged;
                break;
            case LocalReceive::kMalformed:
                ++counters_.malformed;
                break;
            case LocalReceive::kOversized:
                ++counters_.oversized;
                break;
        }
    }
}

void Router::fromNode(const LocalDatagram& datagram, int64_t nowMs) {
    messaging::BufferNames names;
    if (messaging::checkBuffer(datagram.bytes, datagram.length, &names) !=
        messaging::BufferFault::kNone) {
        ++counters_.malformed;
        return;
    }
    // The kernel named the sending node; the buffer must name the same one,
    // plainly or as THISSYSTEM::NODE.
    const messaging::Route from = messaging::resolveName(names.sender, config_.system);
    if (from.kind != messaging::RouteKind::kLocal || from.node != datagram.node) {
        ++counters_.forged;
        return;
    }
    const messaging::Route to = messaging::resolveName(names.addressee, config_.system);
    const int index =
        to.kind == messaging::RouteKind::kOtherSystem && messaging::isValidLocalNodeName(to.node)
            ? peers_.find(to.system, true)
            : -1;
    if (index < 0) {
        ++counters_.unknownSystem;
        return;
    }
    ++counters_.localIn;
    const size_t peerIndex = static_cast<size_t>(index);
    ownSpellings_.remember(datagram.node, peerIndex, to.node, to.system);
    const std::string senderAs(peerSpellings_.find(datagram.node, peerIndex, to.node));

    std::vector<uint8_t> frame;
    const size_t start = beginBufferFrame(to.system, senderAs, &frame);
    if (!appendRenamed(datagram.bytes, datagram.length, datagram.node, to.node, config_.maxBuffer,
                       &frame)) {
        ++counters_.oversized;
        return;
    }
    finishFrame(start, &frame);
    if (carrier_->send(peerIndex, std::move(frame), nowMs)) {
        ++counters_.netOut;
    }
}

bool Router::fromPeer(size_t peerIndex, const uint8_t* payload, size_t length, int64_t nowMs) {
    BufferFrame frame;
    if (parseBufferFrame(payload, length, &frame) != FrameFault::kNone) {
        ++counters_.malformed;
        return false;
    }
    if (!messaging::sameSystemName(frame.calledAs, config_.system)) {
        ++counters_.misrouted;
        return false;
    }
    ++counters_.netIn;
    const std::string& peerName = peers_.name(peerIndex);
    peerSpellings_.remember(frame.addressee, peerIndex, frame.sender, frame.calledAs);

    // How the receiving node spells the sending system: as it wrote it
    // itself, else as the peer's router remembers it writing it (case aside,
    // the peer can only spell its own name), else as our configuration does.
    std::string spelling(ownSpellings_.find(frame.addressee, peerIndex, frame.sender));
    if (spelling.empty()) {
        spelling = !frame.senderAs.empty() && messaging::sameSystemName(frame.senderAs, peerName)
                       ? std::string(frame.senderAs)
                       : peerName;
    }
    const std::string sender = spelling + "::" + std::string(frame.sender);
    std::vector<uint8_t> bytes;
    // The frame was within the limit; the longer sender name may take the
    // buffer a little past it, and only the library's own limit applies.
    if (!appendRenamed(frame.buffer, frame.length, sender, frame.addressee,
                       messaging::kMaxBufferLength, &bytes)) {
        ++counters_.oversized;
        return true;
    }
    deliver(frame.addressee, std::move(bytes), nowMs);
    return true;
}

void Router::deliver(std::string_view node, std::vector<uint8_t>&& bytes, int64_t nowMs) {
    // Behind earlier buffers for the same node that wait for room: in order.
    bool behind = false;
    for (const Delivery& waiting : deliveries_) {
        if (waiting.node == node) {
            behind = true;
            break;
        }
    }
    if (!behind) {
        switch (local_.send(node, bytes.data(), bytes.size())) {
            case messaging::SendResult::kSent:
                ++counters_.localOut;
                return;
            case messaging::SendResult::kNoSuchNode:
                ++counters_.undeliverable;
                return;
            case messaging::SendResult::kQueueFull:
                break;
            case messaging::SendResult::kSenderClosed:
            case messaging::SendResult::kFailed:
                ++counters_.undeliverable;
                return;
        }
    }
    if (deliveries_.size() >= kMaxDeliveries || deliveryBytes_ + bytes.size() > kMaxDeliveryBytes) {
        ++counters_.queueFull;
        return;
    }
    if (deliveries_.empty()) {
        nextDeliveryMs_ = nowMs + kDeliveryRetryMs;
    }
    deliveryBytes_ += bytes.size();
    deliveries_.push_back(Delivery{std::string(node), std::move(bytes), nowMs});
}

void Router::retryDeliveries(int64_t nowMs) {
    // One pass in order; a node still full keeps its later buffers waiting.
    std::deque<Delivery> still;
    std::vector<std::string> full;
    for (Delivery& waiting : deliveries_) {
        bool blocked = false;
        for (const std::string& node : full) {
            blocked = blocked || node == waiting.node;
        }
        if (!blocked) {
            switch (local_.send(waiting.node, waiting.bytes.data(), waiting.bytes.size())) {
                case messaging::SendResult::kSent:
                    ++counters_.localOut;
                    deliveryBytes_ -= waiting.bytes.size();
                    continue;
                case messaging::SendResult::kQueueFull:
                    full.push_back(waiting.node);
                    break;
                default:
                    ++counters_.undeliverable;
                    deliveryBytes_ -= waiting.bytes.size();
                    continue;
            }
        }
        if (nowMs - waiting.firstTryMs >= kDeliveryGiveUpMs) {
            ++counters_.queueFull;
            deliveryBytes_ -= waiting.bytes.size();
            continue;
        }
        still.push_back(std::move(waiting));
    }
    deliveries_.swap(still);
    nextDeliveryMs_ = nowMs + kDeliveryRetryMs;
}

}  // namespace zv::zvipcd
