#include "messaging/node.h"

#include <unistd.h>

#include <cstring>

#include "messaging/buffer_check.h"
#include "messaging/counters.h"
#include "messaging/library.h"
#include "messaging/limits.h"
#include "messaging/sender_check.h"
#include "platform/tick.h"

namespace zv::messaging {
namespace {

// Messages of the node's own hidden window.
constexpr uint32_t kSocketReadable = platform::kMsgUser + 0x5a1;
constexpr uintptr_t kTickTimer = 1;

}  // namespace

Node::Node(std::string name, uintptr_t handle, NodeSockets sockets, void* context,
           WzvNodeCallback callback)
    : name_(std::move(name)),
      handle_(handle),
      context_(context),
      callback_(callback),
      ownerUid_(static_cast<uint32_t>(::geteuid())),
      receiveSocket_(sockets.data.get()),
      sockets_(std::move(sockets)) {}

// Only reached once the window (whose procedure holds a reference) is gone, so
// there is nothing to detach. A node that never saw shutdown() still leaves
// its file to a later holder of the name, as a killed process does.
Node::~Node() = default;

bool Node::attachToCallingThread(uint32_t tickMs) {
    if (!deliveryLock_.hasHandle()) {
        return false;
    }
    // The procedure keeps the node alive while the window exists; it takes its
    // own reference first, so the node outlives a callback that deletes it.
    const platform::WindowHandle window =
        platform::createWindow([self = shared_from_this()](platform::WindowHandle, uint32_t id,
                                                           uintptr_t, intptr_t) -> intptr_t {
            std::shared_ptr<Node> node = self;
            return node->onWindowMessage(id);
        });
    if (window == platform::kNoWindow) {
        return false;
    }
    platform::MutexLock hold(deliveryLock_);
    window_ = window;
    lastTick_ = platform::tickCount();
    if (!platform::watchDescriptor(window, receiveSocket_, kSocketReadable) ||
        !platform::setWindowTimer(window, kTickTimer, tickMs)) {
        platform::destroyWindow(window);
        window_ = platform::kNoWindow;
        return false;
    }
    return true;
}

SendResult Node::send(const NodeAddress& to, const Outgoing& outgoing, RoomWait wait) {
    const bool mayWait = wait == RoomWait::kBounded;
    SendResult result;
    if (closing_.load(std::memory_order_acquire)) {
        return SendResult::kSenderClosed;
    }
    {
        SharedGuard hold(socketLock_);
        if (!sockets_.data.valid()) {
            return SendResult::kSenderClosed;
        }
        result = sendOutgoing(sockets_.data.get(), to, outgoing, mayWait);
    }
    if (result == SendResult::kQueueFull && !mayWait) {
        count(Counter::kLostQueueFullAtOnce);
    }
    return result;
}

void Node::shutdown() {
    {
        platform::MutexLock hold(deliveryLock_);
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
        // Removes the watch and the timer too. When the owner has ended, its
        // windows are gone already and this does nothing.
        if (window_ != platform::kNoWindow) {
            platform::destroyWindow(window_);
            window_ = platform::kNoWindow;
        }
        receiveSocket_ = -1;
    }
    closing_.store(true, std::memory_order_release);
    ExclusiveGuard hold(socketLock_);
    closeNodeSockets(&sockets_);
}

intptr_t Node::onWindowMessage(uint32_t id) {
    platform::MutexLock hold(deliveryLock_);
    if (shutDown_) {
        return 0;
    }
    if (id == kSocketReadable) {
        receiveOne();
    } else if (id == platform::kMsgTimer) {
        tick();
    }
    return 0;
}

void Node::receiveOne() {
    // One datagram per readiness report: the watch is level-triggered, so a
    // queue with more waiting is reported again, and a quiet socket costs no
    // extra recvmsg to find it empty.
    Incoming incoming;
    if (received_.receive(receiveSocket_, &incoming) != ReceiveStatus::kReceived) {
        return;
    }
    const DatagramSource source = sourceOfAddress(incoming.source, incoming.sourceLength);
    switch (checkSource(incoming.haveCredentials, incoming.uid, ownerUid_,
                        source.kind != SourceKind::kOther)) {
        case SenderVerdict::kGenuine:
            break;
        case SenderVerdict::kForeignUser:
            count(Counter::kDroppedForeignUser);
            return;
        case SenderVerdict::kForged:
            count(Counter::kDroppedForged);
            return;
    }
    if (incoming.truncated) {
        count(Counter::kDroppedMalformed);
        return;
    }
    if (received_.data() == nullptr) {
        return;  // out of memory for a long datagram: lost, as the transport allows
    }

    // A buffer from a memory file, else the received bytes as they lie.
    OwnedBuffer buffer;
    const uint8_t* bytes = received_.data();
    size_t length = incoming.length;
    if (incoming.fdCount > 0) {
        uint64_t fileLength = 0;
        if (incoming.fdCount != 1 || !parseMemoryFrame(bytes, length, &fileLength) ||
            !readSealedMemory(incoming.fds[0].get(), fileLength, &buffer)) {
            count(Counter::kDroppedMalformed);
            return;
        }
        bytes = buffer.get();
        length = static_cast<size_t>(fileLength);
    }
    BufferNames names;
    if (checkBuffer(bytes, length, &names) != BufferFault::kNone) {
        count(Counter::kDroppedMalformed);
        return;
    }
    std::string system;
    if (names.sender.find("::") != std::string_view::npos) {
        system = Library::instance().systemName();
    }
    if (checkSenderName(source, names.sender, system) != SenderVerdict::kGenuine) {
        count(Counter::kDroppedForged);
        return;
    }
    if (!buffer) {
        buffer = received_.take(length);
        if (!buffer) {
            return;  // out of memory: lost, as the transport allows
        }
    }
    count(Counter::kDelivered);
    callback_(context_, buffer.release(), 0);
}

void Node::tick() {
    const uint32_t now = platform::tickCount();
    const uint32_t elapsed = platform::tickElapsed(now, lastTick_);
    lastTick_ = now;
    count(Counter::kTicks);
    callback_(context_, nullptr, elapsed);
}

}  // namespace zv::messaging
