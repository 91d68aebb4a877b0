// Where a node's datagrams are received, so that the steady path hands its
// callback a buffer without a malloc and without a copy of its bytes.
//
// Each datagram is received in three parts (one recvmsg, scatter input):
//   - its first kReceiveHeadLength bytes into a pooled buffer of the library
//     (buffer_memory.h), the head;
//   - the next ones into a pooled buffer of kReceiveBodyLength bytes, the
//     body, from the offset they will have in the buffer;
//   - the rest, up to kInlineLimit, into the node's scratch space.
// A datagram that fits the head (every request and reply of an interactive
// exchange) is then a buffer of the library as it lies: take() hands the head
// over. One that fills more than half of the body (a full send window, a
// 64 KiB tool packet) becomes the body once the head's bytes are copied to its
// front: one copy of 4 KiB, not of the buffer. Any other length is put
// together once in a pooled buffer of its size class, so that a buffer handed
// over holds at most twice its length. The next receive takes fresh buffers
// from the pool for what was handed over.
//
// Not thread-safe: one owner (the node's owner thread, under its delivery
// lock).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "messaging/buffer_memory.h"
#include "messaging/node_socket.h"

namespace zv::messaging {

inline constexpr size_t kReceiveHeadLength = kSmallestPooledBuffer;
inline constexpr size_t kReceiveBodyLength = 128u * 1024u;

class ReceiveBuffers {
  public:
    ReceiveBuffers();

    // One non-blocking recvmsg (receiveDatagramInto) of up to kInlineLimit
    // bytes.
    ReceiveStatus receive(int socket, Incoming* incoming);

    // The datagram's bytes, contiguous, after kReceived: incoming->length
    // bytes. nullptr when it was truncated, or when a datagram that had to be
    // put together found no memory (it is lost).
    const uint8_t* data() const { return data_; }

    // The received bytes as a buffer of the library whose allocatedSize is
    // `length` (REQUIRES: data() not null, length the datagram's length); the
    // very bytes data() showed. nullptr when memory runs out. Afterwards
    // data() is null.
    OwnedBuffer take(size_t length);

  private:
    enum class Where { kNone, kHead, kBody, kJoined, kScratch };

    // Copies the first `length` bytes of the three parts into dest.
    void join(uint8_t* dest, size_t length) const;

    OwnedBuffer head_;
    OwnedBuffer body_;
    OwnedBuffer joined_;
    std::unique_ptr<uint8_t[]> scratch_;  // kInlineLimit bytes
    const uint8_t* data_ = nullptr;
    Where where_ = Where::kNone;
};

}  // namespace zv::messaging
