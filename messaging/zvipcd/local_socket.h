// The router's two local sockets (messaging/remote_route.h), in its user's
// socket directory (messaging/socket_directory.h): the datagram socket
// "router" that takes buffers from the nodes of this system and hands buffers
// from other systems to them, and the control socket "control" that
// libraries and `zvipcd --status` connect to. Only processes of this user
// reach them. One router per user and system: the first holds a lock on
// "router.lock" in the directory for its life (the kernel drops it when the
// process ends, also on kill -9), and only the holder replaces the two files.
//
// A datagram is taken only from a node of this router's user: the kernel's
// credentials must carry this process's effective uid, the source address
// must be a node's data socket in the directory, and the buffer's sender
// name (its NODE part) must be the node of that socket. Buffers over 64 KiB
// come in a sealed memory file, as between nodes. Sends never block: a node
// whose queue is full gives kQueueFull and the caller decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/buffer_memory.h"
#include "messaging/node_socket.h"
#include "messaging/unique_fd.h"

namespace zv::zvipcd {

enum class LocalReceive {
    kBuffer,       // *out holds a datagram's bytes and its node
    kEmpty,        // nothing waiting
    kForeignUser,  // no credentials, or another uid: dropped
    kForged,       // not from a node's socket, or the sender names another node: dropped
    kMalformed,    // truncated, a bad memory-file frame, or fails the buffer check: dropped
    kOversized,    // larger than the limit: dropped
};

struct LocalDatagram {
    std::string node;                // the sending node (the NODE of its sender name)
    const uint8_t* bytes = nullptr;  // valid until the next receive
    size_t length = 0;
};

class LocalSocket {
  public:
    LocalSocket() = default;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // Takes the router lock and binds the router's datagram socket. False
    // with *error when another router of this user runs on this system, or
    // the directory or the socket cannot be made.
    bool open(size_t maxBuffer, std::string* error);
    int fd() const { return socket_.get(); }

    LocalReceive receive(LocalDatagram* out);

    // One datagram to the node, from the router's name.
    messaging::SendResult send(std::string_view node, const uint8_t* bytes, size_t length);

  private:
    messaging::UniqueFd lock_;
    messaging::UniqueFd socket_;
    size_t maxBuffer_ = 0;
    std::vector<uint8_t> scratch_;
    messaging::OwnedBuffer large_;
};

// The control socket: a listening SOCK_SEQPACKET socket on the control name.
// REQUIRES: a LocalSocket of this process is open (it holds the router lock).
bool openControlSocket(messaging::UniqueFd* socket, std::string* error);

// uid of the process at the other end of a connected local socket; false
// when the kernel does not say.
bool peerUid(int socket, uint32_t* uid);

}  // namespace zv::zvipcd
