// The sockets of a node and the datagrams they carry.
//
// Each node holds two AF_UNIX datagram sockets, both named by the node's
// token (nodeToken: 32 hex digits of the SHA-256 of its name), so that no
// address shows the name itself (/proc/net/unix lists every socket):
//   - its claim, bound to the abstract address "\0wzvipc/" + TOKEN and shut
//     for reading. The abstract namespace belongs to the network namespace,
//     so a name is registered at most once per system, by any user; bind
//     decides it atomically, and the kernel frees it when the last descriptor
//     closes, also when the process is killed. Anything sent to it fails
//     (EPIPE): nobody can fill a queue there.
//   - its data socket, bound to socketDirectory() + "/" + TOKEN
//     (socket_directory.h), a directory only this user can enter. Only the
//     claim's holder binds there; it first removes a file a node killed
//     before its DeleteSvcNode left behind, and removes its own file before
//     it gives the claim up.
// Sockets are opened close-on-exec; a child made with fork() and no exec
// keeps its parent's claims until it ends.
//
// A buffer up to kInlineLimit bytes travels as one datagram of exactly its
// bytes (gathered by sendmsg when it comes in parts). A larger one travels in a sealed memory file
// (memfd: no write, no shrink, no grow) passed with SCM_RIGHTS beside a 16-byte frame: "WZVIPCFD"
// and the u64 little-endian length. No buffer is ever shorter than 32 bytes, so
// a frame is never mistaken for one. A sender whose kernel refuses an inline
// datagram for its size (EMSGSIZE, ENOBUFS, ENOMEM) sends the same buffer in a
// memory file instead; receivers take both forms at any size up to the limits.
// The receiving socket asks for the
// sender's credentials (SO_PASSCRED) with every datagram.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/buffer_memory.h"
#include "messaging/node_token.h"
#include "messaging/unique_fd.h"

namespace zv::messaging {

inline constexpr size_t kMemoryFrameLength = 16;

struct NodeAddress {
    sockaddr_un address{};
    socklen_t length = 0;  // 0: no address (this process has no socket directory)
};

// 32 lower-case hex digits: the first 16 bytes of the SHA-256 of the name
// (node_token.h; taken from the calling thread's cache of recent names).
std::string nodeToken(std::string_view name);

// The data socket of a node. REQUIRES: isValidLocalNodeName(name). The token
// comes from the calling thread's cache, so a frequent addressee costs no
// digest and no allocation.
NodeAddress nodeAddress(std::string_view name);

// The socket of that name in this process's socket directory (the router's).
NodeAddress directoryAddress(std::string_view leaf);

// What a datagram's kernel-given source address says about its sender.
enum class SourceKind {
    kNode,    // a node's data socket in this user's directory
    kRouter,  // the router's datagram socket in this user's directory
    kOther,   // anything else: unbound, abstract, another directory, ...
};

struct DatagramSource {
    SourceKind kind = SourceKind::kOther;
    NodeToken token;  // kNode: the sending node's token; else empty
};

DatagramSource sourceOfAddress(const sockaddr_un& address, socklen_t length);
// The source a datagram from this node, or from the router, carries.
DatagramSource nodeSource(std::string_view name);
DatagramSource routerSource();

// The router's datagram socket in the directory.
inline constexpr std::string_view kRouterSocketLeaf = "router";
inline constexpr std::string_view kRouterControlLeaf = "control";

enum class OpenResult { kOpened, kNameTaken, kFailed };

// The two sockets of a live node, and the path its data socket is bound to.
struct NodeSockets {
    UniqueFd claim;
    UniqueFd data;
    std::string path;
};

// Claims the name and binds the data socket of a new node. kNameTaken when
// any process of this system holds the name. REQUIRES: a valid local name.
OpenResult openNodeSockets(std::string_view name, NodeSockets* sockets);

// Removes the data socket's file, then closes the data socket, then the claim.
void closeNodeSockets(NodeSockets* sockets);

// True when some process of this system, of any user, holds the name (a probe
// of the claim with connect(); it never holds the name, so it cannot disturb a
// registration).
bool nodeNameInUse(std::string_view name);

// True when a node of this user listens at the name's data socket.
bool nodeReachable(std::string_view name);

// The most parts a gathered buffer may come in (Outgoing::prepareParts).
inline constexpr size_t kMaxOutgoingParts = 16;

// A buffer in the form it travels in: one datagram of the buffer's bytes,
// gathered from one or more parts that lie where the caller keeps them, or
// the frame of a sealed memory file that holds a copy of them. prepare*()
// copies the bytes into a memory file for a large buffer; the file may be
// sent more than once.
class Outgoing {
  public:
    // False when the memory file cannot be made or filled (out of descriptors
    // or memory). The buffer must outlive this object when it travels inline.
    bool prepare(const uint8_t* buffer, size_t length);

    // The same for a buffer that is the concatenation of parts[0, count), of
    // `length` bytes in all. REQUIRES: 1 <= count <= kMaxOutgoingParts, the
    // lengths sum to `length`. Nothing is copied for an inline buffer: the
    // parts' bytes must stay unchanged and alive for as long as this object
    // may be sent (the array itself is copied).
    bool prepareParts(const iovec* parts, size_t count, size_t length);

    // As prepareParts(), but always in a memory file: the fallback for a datagram
    // the kernel refuses to carry inline.
    bool prepareInMemoryFile(const iovec* parts, size_t count, size_t length);

    // The buffer's own parts and length, in either form.
    const iovec* bufferParts() const { return parts_; }
    size_t bufferPartCount() const { return partCount_; }
    size_t bufferLength() const { return length_; }

    // What the datagram carries: the buffer's parts, or the frame of the file.
    // Fills at most kMaxOutgoingParts entries of `parts`; gives their count.
    size_t datagramParts(iovec* parts) const;
    size_t length() const { return memory_.valid() ? sizeof frame_ : length_; }
    int memoryFile() const { return memory_.get(); }

  private:
    bool setParts(const iovec* parts, size_t count, size_t length);

    iovec parts_[kMaxOutgoingParts] = {};
    size_t partCount_ = 0;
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

// The same into parts[0, partCount), filled in order (scatter input).
ReceiveStatus receiveDatagramInto(int socket, iovec* parts, size_t partCount, Incoming* incoming);

// True when the datagram is a memory-file frame; *length is the announced
// buffer length.
bool parseMemoryFrame(const uint8_t* data, size_t length, uint64_t* bufferLength);

// Copies a sealed memory file of exactly `length` bytes into a new buffer.
// False when the descriptor is not a memory file sealed against writing and
// shrinking, has another size, or cannot be read.
bool readSealedMemory(int memoryFile, uint64_t length, OwnedBuffer* buffer);

}  // namespace zv::messaging
