// EnqueueMessage: from a caller's buffer to a datagram on the addressee's
// socket.
#pragma once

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

}  // namespace zv::messaging
