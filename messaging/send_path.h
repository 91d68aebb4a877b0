// EnqueueMessage and EnqueueLentMessage: from a caller's buffer to a datagram
// on the addressee's socket.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace zv::messaging {

// Non-zero: the buffer is the library's (sent, scheduled, or lost as the
// transport allows: dropped by fault injection or by a queue that stayed
// full). 0: refused, the caller keeps it. Refused are: a pointer that is not a
// live buffer of this library, a buffer that fails its own length fields (or
// claims more bytes than were allocated), a sender name that is not a node of
// this process (plainly or as LOCALSYSTEM::NODE), an addressee that is not a registered node of
// this system, an addressee on another system (until the router carries them), and a buffer that
// cannot be put into travelling form. Any thread.
int32_t enqueueBuffer(void* buffer);

// The same for a buffer lent by the caller: the concatenation of
// parts[0, partCount), which stay the caller's whatever the result. Non-zero and
// 0 mean what they mean for enqueueBuffer; the parts are read only during
// the call (sent from where they lie; copied where the library sends later:
// fault injection's delays and reordering). Also refused: no parts, more than
// kMaxOutgoingParts, a null part that is not empty, and a first part that does
// not hold the whole header area (header, both names, length table). Any
// thread.
int32_t enqueueLent(const iovec* parts, size_t partCount);

}  // namespace zv::messaging
