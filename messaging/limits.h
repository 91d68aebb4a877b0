// Limits of the messaging library, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::messaging {

// A buffer's fixed header.
inline constexpr uint32_t kHeaderLength = 32;

// The largest buffer the library allocates, carries or accepts. totalLength is
// 32-bit; this keeps a peer from making a node allocate gigabytes.
inline constexpr uint32_t kMaxBufferLength = 256u * 1024u * 1024u;

// Buffers up to this many bytes travel inline as one datagram; larger ones in
// a sealed memory file passed with the datagram. A full send window (64 KiB of
// packets plus headers) and a 64 KiB tool packet fit, so bulk traffic never
// pays for a memory file. Receivers take inline datagrams up to this size;
// older senders kept to 64 KiB inline, which this accepts all the same. When
// the kernel refuses a datagram this large (a small net.core.wmem_max, no
// memory for the socket buffer) the send falls back to a memory file.
inline constexpr uint32_t kInlineLimit = 256u * 1024u;

// A local node name is this many bytes at most (without the NUL). Socket
// addresses carry a fixed-size digest of the name, not the name; the limit
// stays what callers were promised.
inline constexpr size_t kMaxNodeNameLength = 100;

// How long a send waits for room in a full receive queue before the buffer is
// counted as lost (the transport resends on its own time-out).
inline constexpr uint32_t kSendTimeoutMs = 500;

// A buffer held back by the reorder fault goes out at the latest after this.
inline constexpr uint32_t kReorderHoldMs = 1000;

}  // namespace zv::messaging
