// Where a node's datagrams are received, so that the steady path hands its
// callback a buffer without a copy or a malloc.
//
// Each datagram is received with two parts: its first kReceiveHeadLength bytes
// into a pooled buffer of the library (buffer_memory.h), the rest, if any,
// into the node's scratch space. A datagram that fits the head (every request
// and reply of an interactive exchange) is then a buffer of the library as it
// lies: take() hands the head over and the next receive takes a fresh one
// from the pool. A longer datagram is put together once, head and rest, in a
// pooled buffer of its size: one copy, as a single receive area would need.
//
// Not thread-safe: one owner (the node's owner thread, under its delivery
// lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "messaging/buffer_memory.h"
#include "messaging/node_socket.h"

namespace zv::messaging {

inline constexpr size_t kReceiveHeadLength = kSmallestPooledBuffer;

class ReceiveBuffers {
  public:
    ReceiveBuffers();

    // One non-blocking recvmsg (receiveDatagram) of up to kInlineLimit bytes.
    ReceiveStatus receive(int socket, Incoming* incoming);

    // The datagram's bytes, contiguous, after kReceived: incoming->length
    // bytes unless it was truncated. nullptr when a long datagram could not
    // be put together for want of memory (it is lost) or it was truncated.
    const uint8_t* data() const { return data_; }

    // The received bytes as a buffer of the library whose allocatedSize is
    // `length` (REQUIRES: data() not null and length the datagram's length).
    // nullptr when memory runs out. Afterwards data() is null.
    OwnedBuffer take(size_t length);

  private:
    enum class Where { kNone, kHead, kJoined, kScratch };

    OwnedBuffer head_;
    OwnedBuffer joined_;
    std::vector<uint8_t> scratch_;
    const uint8_t* data_ = nullptr;
    Where where_ = Where::kNone;
};

}  // namespace zv::messaging
