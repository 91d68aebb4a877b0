// The socket of a node and the datagrams it carries.
//
// Each node owns one AF_UNIX datagram socket bound to an abstract address made
// from its name ("\0wzvipc/" + name). The abstract namespace belongs to the
// network namespace, so a name is registered at most once per system, bind
// decides it atomically, and the kernel frees it when the last descriptor of
// the socket closes, also when the process is killed. Sockets are opened
// close-on-exec; a child made with fork() and no exec keeps its parent's names
// bound until it ends.
//
// A buffer up to kInlineLimit bytes travels as one datagram of exactly its
// bytes. A larger one travels in a sealed memory file (memfd: no write, no
// shrink, no grow) passed with SCM_RIGHTS beside a 16-byte frame: "WZVIPCFD"
// and the u64 little-endian length. No buffer is ever shorter than 32 bytes, so
// a frame is never mistaken for one. The receiving socket asks for the
// sender's credentials (SO_PASSCRED) with every datagram.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messaging/buffer_memory.h"
#include "messaging/unique_fd.h"

namespace zv::messaging {

inline constexpr size_t kMemoryFrameLength = 16;

struct NodeAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// REQUIRES: isValidLocalNodeName(name), or one of the router's names (remote_route.h).
NodeAddress nodeAddress(std::string_view name);

// The node name in a kernel-given source address; false when the address is
// not that of a node (unbound, a path, another prefix, or empty).
bool nodeNameOfAddress(const sockaddr_un& address, socklen_t length, std::string_view* name);

enum class OpenResult { kOpened, kNameTaken, kFailed };

// Opens and binds the socket of a new node. REQUIRES: a valid local name.
OpenResult openNodeSocket(std::string_view name, UniqueFd* socket);

// True when some socket of this system holds the node's address (a probe with
// connect(); it never holds the name, so it cannot disturb a registration).
bool nodeNameInUse(std::string_view name);

// A buffer in the form it travels in. For a large buffer prepare() copies it
// into a sealed memory file; the file may be sent more than once.
class Outgoing {
  public:
    // False when the memory file cannot be made or filled (out of descriptors
    // or memory). The buffer must outlive this object when it travels inline.
    bool prepare(const uint8_t* buffer, size_t length);

    // What the datagram carries: the buffer itself, or the frame of the file.
    const uint8_t* data() const { return memory_.valid() ? frame_ : data_; }
    size_t length() const { return memory_.valid() ? sizeof frame_ : length_; }
    int memoryFile() const { return memory_.get(); }

  private:
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    UniqueFd memory_;
    uint8_t frame_[kMemoryFrameLength] = {};
};

enum class SendResult {
    kSent,
    kNoSuchNode,    // nothing is bound at the address
    kQueueFull,     // the receiver's queue was full (and stayed full for
                    // kSendTimeoutMs when the send could wait)
    kSenderClosed,  // the sending node was deleted meanwhile
    kFailed,        // anything else (out of memory, message too long, ...)
};

// One sendmsg from `socket` to `to`. Blocks at most kSendTimeoutMs for room in
// the receiver's queue; with waitForRoom false it does not block at all.
SendResult sendOutgoing(int socket, const NodeAddress& to, const Outgoing& outgoing,
                        bool waitForRoom = true);

inline constexpr int kMaxReceivedFds = 4;

// One datagram as the kernel gave it.
struct Incoming {
    size_t length = 0;       // the datagram's real length, also when cut short
    bool truncated = false;  // data or control data did not fit
    bool haveCredentials = false;
    uint32_t uid = 0;
    sockaddr_un source{};
    socklen_t sourceLength = 0;
    UniqueFd fds[kMaxReceivedFds];
    int fdCount = 0;
};

enum class ReceiveStatus { kReceived, kEmpty, kFailed };

// One non-blocking recvmsg into data[0, capacity). Descriptors that came with
// the datagram are owned by *incoming (and closed with it).
ReceiveStatus receiveDatagram(int socket, uint8_t* data, size_t capacity, Incoming* incoming);

// True when the datagram is a memory-file frame; *length is the announced
// buffer length.
bool parseMemoryFrame(const uint8_t* data, size_t length, uint64_t* bufferLength);

// Copies a sealed memory file of exactly `length` bytes into a new buffer.
// False when the descriptor is not a memory file sealed against writing and
// shrinking, has another size, or cannot be read.
bool readSealedMemory(int memoryFile, uint64_t length, OwnedBuffer* buffer);

}  // namespace zv::messaging
