// One service node of this process: its socket, its hidden window on the
// thread that created it, and the delivery of received buffers and ticks to
// its callback.
//
// Threads: attachToCallingThread() makes the calling thread the owner. Every
// callback runs on the owner, inside its message retrieval: the owner reads
// the node's socket itself when getMessage reports it readable (no other
// thread touches received data), and the window timer brings the ticks.
// send() may be called from any thread. shutdown() may be called from any
// thread; the caller guarantees that the owner is not inside this node's
// callback at that moment unless the caller is the owner itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/lock.h"
#include "messaging/node_socket.h"
#include "messaging/receive_buffers.h"
#include "messaging/wzvipc32.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

namespace zv::messaging {

// Whether a send may wait for room in a full receive queue.
enum class RoomWait {
    kBounded,  // up to kSendTimeoutMs, then the buffer is lost
    kNever,    // a full queue loses the buffer at once
};

class Node : public std::enable_shared_from_this<Node> {
  public:
    Node(std::string name, uintptr_t handle, NodeSockets sockets, void* context,
         WzvNodeCallback callback);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& name() const { return name_; }
    uintptr_t handle() const { return handle_; }

    // Creates the hidden window owned by the calling thread, watches the
    // socket and starts the tick timer. False when any of it fails (the node
    // is then unusable and is dropped by its creator).
    bool attachToCallingThread(uint32_t tickMs) ZV_EXCLUDES(deliveryLock_);

    // One datagram from this node's own socket. kSenderClosed after shutdown.
    // A full queue that the send did not wait for is counted as
    // lostQueueFullAtOnce here; the caller counts the loss itself.
    SendResult send(const NodeAddress& to, const Outgoing& outgoing,
                    RoomWait wait = RoomWait::kBounded) ZV_EXCLUDES(socketLock_);

    // Ends deliveries and frees the name: after it returns no callback of
    // this node runs again, its socket file is removed and its sockets are
    // closed. Idempotent.
    void shutdown() ZV_EXCLUDES(deliveryLock_, socketLock_);

  private:
    intptr_t onWindowMessage(uint32_t id) ZV_EXCLUDES(deliveryLock_);
    void receiveOne() ZV_REQUIRES(deliveryLock_);
    void tick() ZV_REQUIRES(deliveryLock_);

    const std::string name_;
    const uintptr_t handle_;
    void* const context_;
    const WzvNodeCallback callback_;
    // The user the node's socket and directory were made for, taken once at
    // open: the receive path checks each sender against it without a syscall.
    const uint32_t ownerUid_;

    // Held by the owner while it reads and delivers (across the callback, so
    // it must be re-entrant: a callback may dispatch further messages or
    // delete its own node), and by shutdown.
    platform::Mutex deliveryLock_;
    bool shutDown_ ZV_GUARDED_BY(deliveryLock_) = false;
    platform::WindowHandle window_ ZV_GUARDED_BY(deliveryLock_) = platform::kNoWindow;
    int receiveSocket_ ZV_GUARDED_BY(deliveryLock_);  // sockets_.data until shutdown
    uint32_t lastTick_ ZV_GUARDED_BY(deliveryLock_) = 0;
    ReceiveBuffers received_ ZV_GUARDED_BY(deliveryLock_);

    // Held shared around each send and alone around closing, never across a
    // callback. Shared, because a send may sleep in sendmsg (waking the
    // addressee, or waiting for room in its queue): the owner's replies and
    // a host thread's requests go out side by side instead of one waiting
    // for the other. closing_ turns new sends away before shutdown waits for
    // the lock alone, so that a stream of overlapping sends cannot keep it
    // out (the reader-preferring lock would let them).
    SharedLock socketLock_;
    std::atomic<bool> closing_{false};
    NodeSockets sockets_ ZV_GUARDED_BY(socketLock_);
};

}  // namespace zv::messaging
